/*
 * Defines the app category at Normal level, which registers itself with Logger while being
 * constructed at static initialization.
 */
#include "common/LogCategoryLogApp.h"

#include <utility>

#include "common/Logger.h"

namespace logs {

LogCategoryLogApp::LogCategoryLogApp(std::string name) : LogCategory(std::move(name), EVerbosity::Normal) {
    Logger::RegisterCategory(*this);
}

LogCategoryLogApp LogApp("app");

}  // namespace logs
