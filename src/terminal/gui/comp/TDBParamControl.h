#pragma once
// A mix-in for an editor control bound to one parameter: it follows the
// parameter's restriction bits under the installation's active restrictions
// (plus an optional custom rule), tells whether the control is editable,
// locked or hidden, and keeps the text that explains a lock in the current
// language.
//
// Threads: made, used and destroyed on the main thread (the thread that runs
// the actions). The parameter listeners run on the thread that changes the
// parameter. Every parameter it listens to must outlive it, and it must be
// destroyed before the application: the destructor removes every listener
// and action handler it registered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velk-sdl2/TAppParam.h"

namespace velk_sdl2 {

class TApplication;

// The explanation texts, shared by every control; filled by ReloadLang.
extern std::string MessageUneditable;
extern std::string MessageRamClear;
extern std::string MessageLogicDoor;

// The value of the highest set bit of bits (read as unsigned), 0 for none.
int64_t highestOrderBit(int64_t bits);

class TDBParamControl {
public:
    enum LockedState { UNLOCKED = 0, LOCKED = 1, HIDDEN = 2 };
    // A custom rule: extra restriction bits for the parameter it listens to.
    using RestrictionRule = std::function<int64_t(TAppParam*)>;

    TDBParamControl();
    virtual ~TDBParamControl();
    TDBParamControl(const TDBParamControl&) = delete;
    TDBParamControl& operator=(const TDBParamControl&) = delete;

    // Binds to param; null or the null parameter unbinds.
    void SetParam(TAppParam* param);
    TAppParam* Param() const { return pParam; }
    // From the owning control's per-frame logic: the first evaluation.
    void logic();
    LockedState RestrictedState() const { return mLocked; }
    // Adds a rule evaluated on every change of bindToParam (the bound
    // parameter when null), and once at once.
    void SetCustomRestrictions(RestrictionRule rule, TAppParam* bindToParam = nullptr);
    void OnRestrictionStateChange();
    // Generates "ShowMenuPopupMessage" with the explanation (a const char*
    // that stays valid until the next call) when there is one.
    void ShowExplanationMessage() const;

    // The handler of "LanguageChanged": the texts in the current language.
    static void ReloadLang(void* userData, void* actionData, std::string actionName);
    // The explanation of the highest restriction bit set.
    static std::string GetRestrictionMessage(int64_t restrictions);

    virtual void OnParamChanged(TAppParam* param, int changes);

    std::string RestrictedStr;  // empty when unlocked or hidden

private:
    // Registers the shared "LanguageChanged" handler unless the application
    // has it already (then it is put back, unchanged).
    static void RegisterLanguageHandler(TApplication* app);
    // Removes a listener under the parameter's own lock.
    static void RemoveListenerOf(TAppParam* param, unsigned id);

    // ---- Main thread, except mCustomRestrictions (written by listeners) ----
    TAppParam* pParam = nullptr;
    unsigned myListener = 0;
    LockedState mLocked = UNLOCKED;
    std::atomic<int64_t> mCustomRestrictions{0};
    bool mNeedsUpdate = false;
    // Listeners of the custom rules, removed with the control.
    std::vector<std::pair<TAppParam*, unsigned>> mRuleListeners;
    // The application the action handlers were registered with.
    TApplication* pOwnerApp = nullptr;
};

}  // namespace velk_sdl2
