/*
 * The shorter constructors delegate to the four-argument one, which alone fills the fields; "?"
 * and 0 mark an unknown origin.
 */
#include "guisan/Exception.h"

namespace gcn {

Exception::Exception() : Exception("", "?", "?", 0) {}

Exception::Exception(const std::string& message) : Exception(message, "?", "?", 0) {}

Exception::Exception(const std::string& message, const std::string& function, const std::string& filename, int line)
    : mFunction(function), mMessage(message), mFilename(filename), mLine(line) {}

}  // namespace gcn
