#pragma once
// The exception of the GUI library layer: where it was raised and why.
// Derived from std::exception so that layers which cannot name this type
// (the language texts) still read its message through what().

#include <exception>
#include <string>

namespace gcn {

class Exception : public std::exception {
public:
    // Function and file "?", no message, line 0.
    Exception();
    // Function and file "?", line 0.
    explicit Exception(const std::string& message);
    Exception(const std::string& message, const std::string& function, const std::string& filename, int line);

    const std::string& getFunction() const { return mFunction; }
    const std::string& getMessage() const { return mMessage; }
    const std::string& getFilename() const { return mFilename; }
    int getLine() const { return mLine; }
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mFunction;
    std::string mMessage;
    std::string mFilename;
    int mLine;
};

}  // namespace gcn
