#pragma once
// An action handler that calls a member function without arguments.

#include <string>

#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

template <typename T, typename R>
class TahMember : public TActionHandler {
public:
    using TpfMember = R (T::*)();

    TahMember(T* object, TpfMember member, TAHType type)
        : TActionHandler(nullptr, type), pClass(object), pfMember(member) {}

    // The result, if any, is ignored.
    void execute(std::string, void*) override {
        if (pClass && pfMember && IsEnabled()) (pClass->*pfMember)();
    }
    void* GetRelatedObject() override { return pClass; }

protected:
    T* pClass;
    TpfMember pfMember;
};

}  // namespace velk_sdl2
