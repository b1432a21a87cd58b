#pragma once
// An action handler that calls a member function with the action's name, its
// data and the handler's user data.

#include <string>

#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

template <typename T>
class TahMemberLarge : public TActionHandler {
public:
    using TpfMember = void (T::*)(std::string actionName, void* actionData, void* userData);

    TahMemberLarge(T* object, TpfMember member, void* userData, TAHType type)
        : TActionHandler(userData, type), pClass(object), pfMember(member) {}

    void execute(std::string actionName, void* actionData) override {
        if (pClass && pfMember && IsEnabled()) (pClass->*pfMember)(actionName, actionData, UserData);
    }
    void* GetRelatedObject() override { return pClass; }

protected:
    T* pClass;
    TpfMember pfMember;
};

}  // namespace velk_sdl2
