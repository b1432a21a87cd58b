#pragma once
// A timed task that calls a member function without arguments on an object.

#include <string>
#include <utility>

#include "velk-sdl2/TTimedTaskHandler.h"

namespace velk_sdl2 {

template <typename T, typename R>
class TtthMember : public TTimedTaskHandler {
public:
    using TpfMember = R (T::*)();

    TtthMember(T* object, TpfMember member, Uint32 interval, TTaskType type, std::string name)
        : TTimedTaskHandler(interval, type, nullptr, std::move(name)), pClass(object), pfMember(member) {}

    // The result, if any, is ignored.
    void execute(void*) override {
        if (pClass && pfMember && IsEnabled()) (pClass->*pfMember)();
    }
    void* GetRelatedObject() override { return pClass; }

protected:
    T* pClass;
    TpfMember pfMember;
};

}  // namespace velk_sdl2
