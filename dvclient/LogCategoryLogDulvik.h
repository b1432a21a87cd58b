#pragma once
// The wheel client's console category "dvclient": every level is built, the
// console shows Critical to Normal. Every message of a connection begins
// "[host:port]: ".

#include "common/LogCategory.h"

namespace logs {

class LogCategoryLogDulvik : public LogCategory {
public:
    explicit LogCategoryLogDulvik(std::string name);
    EVerbosity CompileTimeVerbosity() const override { return EVerbosity::VeryVerbose; }
};

extern LogCategoryLogDulvik LogDulvik;

}  // namespace logs
