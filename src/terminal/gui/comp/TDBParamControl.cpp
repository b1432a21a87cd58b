/*
 * Turns restriction bits into a lock state and the text that explains it. The bound parameter's
 * listener, the "OnRestrictionsChange" action and the listeners of custom rules all lead to
 * OnParamChanged(), which joins the bits from both sources; SetParam() instead leaves the first
 * evaluation to logic(). The message texts are globals that ReloadLang() fills, and an evaluation
 * copies the fitting one into RestrictedStr, where ShowExplanationMessage() finds it.
 */
#include "src/terminal/gui/comp/TDBParamControl.h"

#include "common/TLangMessages.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/TahCallback.h"
#include "velk-sdl2/TahMember.h"

namespace velk_sdl2 {

// Empty until ReloadLang() first finds the language module; a control evaluated before that has
// nothing to explain.
std::string MessageUneditable;
std::string MessageRamClear;
std::string MessageLogicDoor;

namespace {

constexpr int kJurisdictionReadMode = 15;
// The text handed out by the last ShowExplanationMessage (main thread).
std::string sShownExplanation;

}  // namespace

int64_t highestOrderBit(int64_t bits) {
    // Unsigned, so that the shift brings in zeros and the loop ends for negative input too. For 6
    // the value goes 3, 1, 0 while highest goes 2, 4, and 4 is returned.
    uint64_t value = static_cast<uint64_t>(bits);
    if (value == 0) return 0;
    uint64_t highest = 1;
    while (value >>= 1) highest <<= 1;
    return static_cast<int64_t>(highest);
}

TDBParamControl::TDBParamControl() : pOwnerApp(pApp.load()) {
    if (!pOwnerApp) return;
    RegisterLanguageHandler(pOwnerApp);
    pOwnerApp->AddActionListener(
        "OnRestrictionsChange",
        new TahMember<TDBParamControl, void>(this, &TDBParamControl::OnRestrictionStateChange,
                                             TActionHandler::ahtExecuteEndless),
        ACTION_NORMAL);
}

TDBParamControl::~TDBParamControl() {
    // Nothing may call into this control once it is gone.
    if (pParam && myListener) RemoveListenerOf(pParam, myListener);
    for (const auto& [param, id] : mRuleListeners) RemoveListenerOf(param, id);
    // The stored pointer is used just while it is still the current application.
    if (pOwnerApp && pApp.load() == pOwnerApp) pOwnerApp->UnregisterAllActionHandlersByRelatedObject(this, true);
}

void TDBParamControl::RegisterLanguageHandler(TApplication* app) {
    // Found by its function: a handler left from an earlier application at
    // the same address cannot fool the check.
    void* const related = reinterpret_cast<void*>(&TDBParamControl::ReloadLang);
    TAction* action = app->GetAction("LanguageChanged");
    // Taking the handler out and adding it again keeps a single one however many controls are
    // made, and the count tells whether the texts were loaded before.
    const bool registered = action && action->UnregisterActionHandlersByRelatedObject(related, true) > 0;
    app->AddActionListener("LanguageChanged",
                           new TahCallback(&TDBParamControl::ReloadLang, nullptr, TActionHandler::ahtExecuteEndless),
                           ACTION_NORMAL);
    if (!registered) ReloadLang(nullptr, nullptr, "");
}

void TDBParamControl::RemoveListenerOf(TAppParam* param, unsigned id) {
    ScopedLock lock(*param);
    param->RemoveListener(id);
}

void TDBParamControl::ReloadLang(void*, void*, std::string) {
    // Looked up at each reload: the module lives no longer than its application.
    TApplication* app = pApp.load();
    auto* lang = app ? dynamic_cast<TLangMessages*>(app->GetModuleByName("LangMessages1")) : nullptr;
    // Without the module the former texts stay.
    if (!lang) return;
    MessageRamClear = lang->GetMessage2(1830, "Only editable in RAM CLEAR", -1);
    MessageLogicDoor = lang->GetMessage2(1831, "Logic door is not opened", -1);
    MessageUneditable = lang->GetMessage2(1832, "Uneditable in ", -1) +
                        app->GetParam("JURISDICTION", kJurisdictionReadMode)->AsString();
}

std::string TDBParamControl::GetRestrictionMessage(int64_t restrictions) {
    // With several bits set, the one of the highest value picks the text; if that bit has none of
    // its own, the result is empty even when a lower bit has one.
    switch (highestOrderBit(restrictions)) {
        case RESTRICTION_UNEDITABLE: return MessageUneditable;
        case RESTRICTION_RAM_CLEAR: return MessageRamClear;
        case RESTRICTION_LOGIC_DOOR: return MessageLogicDoor;
        default: return "";
    }
}

void TDBParamControl::SetParam(TAppParam* param) {
    // Otherwise changes of the former parameter would go on setting this control's state.
    if (pParam && myListener) {
        RemoveListenerOf(pParam, myListener);
        myListener = 0;
    }
    // The null parameter is stored as nullptr, so the other methods need one test for "unbound".
    pParam = param && param != pVoidParam ? param : nullptr;
    mNeedsUpdate = true;
    if (pParam)
        myListener = pParam->AddListener([this](TAppParam* p, int changes) { OnParamChanged(p, changes); }, 0);
}

void TDBParamControl::logic() {
    if (!mNeedsUpdate) return;
    OnParamChanged(pParam, Parameter::ALL);
    mNeedsUpdate = false;
}

void TDBParamControl::OnParamChanged(TAppParam* param, int changes) {
    const int64_t custom = mCustomRestrictions;
    // A change that does not touch restrictions cannot alter the result unless a custom rule has
    // set bits.
    if (!(changes & Parameter::RESTRICTION) && custom == 0) return;
    int64_t restrictions = custom;
    if (param) {
        TApplication* app = pApp.load();
        const int64_t active = app ? app->GetRestrictionState() : 0;
        restrictions |= param->IsRestricted(active);
    }
    RestrictedStr = GetRestrictionMessage(restrictions);
    // Hidden wins over locked: with RESTRICTION_HIDDEN and another bit set, the control is HIDDEN.
    mLocked = restrictions == 0                      ? UNLOCKED
              : (restrictions & RESTRICTION_HIDDEN) ? HIDDEN
                                                     : LOCKED;
}

void TDBParamControl::SetCustomRestrictions(RestrictionRule rule, TAppParam* bindToParam) {
    TAppParam* target = bindToParam ? bindToParam : pParam;
    // With a null bindToParam, SetParam() has to come first, or the rule is dropped here.
    if (!target || !rule) return;
    const unsigned id = target->AddListener(
        [this, rule](TAppParam* changed, int) {
            // The result replaces the former bits, so a rule lifts its restriction by returning 0.
            // The evaluation that follows is for the bound parameter, which need not be the one
            // that changed.
            mCustomRestrictions = rule(changed);
            OnParamChanged(pParam, Parameter::RESTRICTION);
        },
        0);
    mRuleListeners.emplace_back(target, id);
    target->TriggerListener(id, Parameter::VALUE);
}

// The active restrictions changed, not the parameter, so the change is passed as RESTRICTION to
// get past the filter in OnParamChanged().
void TDBParamControl::OnRestrictionStateChange() { OnParamChanged(pParam, Parameter::RESTRICTION); }

void TDBParamControl::ShowExplanationMessage() const {
    TApplication* app = pApp.load();
    if (RestrictedStr.empty() || !app) return;
    // The action gets a bare pointer, so the text is copied to where a later evaluation, or the
    // end of this control, does not touch it.
    sShownExplanation = RestrictedStr;
    app->GenerateAction("ShowMenuPopupMessage", const_cast<char*>(sShownExplanation.c_str()), ACTION_ANY);
}

}  // namespace velk_sdl2
