#pragma once
// The framework's own console category "app": every level is built and kept,
// the console shows Critical to Normal.

#include "common/LogCategory.h"

namespace logs {

class LogCategoryLogApp : public LogCategory {
public:
    explicit LogCategoryLogApp(std::string name);
    EVerbosity CompileTimeVerbosity() const override { return EVerbosity::VeryVerbose; }
};

// The one "app" category.
extern LogCategoryLogApp LogApp;

}  // namespace logs
