/*
 * Builds a category from its name and a default filter mask covering the given level and the more
 * severe ones.
 */
#include "common/LogCategory.h"

#include <utility>

namespace logs {

LogCategory::LogCategory(std::string name, EVerbosity level)
    : Name(std::move(name)), DefaultFilter(LogVerbosityFilter::MoreSevere_Inclusive(level), false) {}

}  // namespace logs
