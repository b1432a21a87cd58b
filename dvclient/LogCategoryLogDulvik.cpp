/*
 * Defines the client's log category and registers it with Logger during construction of the global
 * object.
 */
#include "dvclient/LogCategoryLogDulvik.h"

#include <utility>

#include "common/Logger.h"

namespace logs {

LogCategoryLogDulvik::LogCategoryLogDulvik(std::string name) : LogCategory(std::move(name), EVerbosity::Normal) {
    Logger::RegisterCategory(*this);
}

LogCategoryLogDulvik LogDulvik("dvclient");

}  // namespace logs
