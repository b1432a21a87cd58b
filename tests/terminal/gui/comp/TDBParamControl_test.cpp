// The database parameter control: lock states from the parameter's
// restrictions, the active restrictions and custom rules, and a clean end.

#include "src/terminal/gui/comp/TDBParamControl.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TestApplication.h"
#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/TahCallback.h"

using namespace velk_sdl2;

namespace {

// These tests drive the control from two sides: the restriction bits on a parameter and the bits
// the application holds active. They then read back its lock state and text. Changes to a
// parameter reach the control inside the call that makes them, while changes to the application's
// restrictions arrive as actions and need RunActions first.
class DBParamControl : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts are set anew for each test, so a comparison with them never depends
        // on an earlier test.
        MessageUneditable = "Uneditable in TEST";
        MessageRamClear = "Only editable in RAM CLEAR";
        MessageLogicDoor = "Logic door is not opened";
        param.SetValue("1");
        other.SetValue("0");
    }
    // What the main loop does with the generated actions.
    void RunActions() {
        app.ProcessActions();
        app.ExecuteActions(ACTION_NORMAL);
    }

    // Members are destroyed in reverse order, so the application outlives both parameters.
    // Controls are local to the test bodies and are gone before either.
    TestApp app;
    TAppParam param{"EDITED", "GLOBAL"};
    TAppParam other{"DOOR", "GLOBAL"};
};

TEST(HighestOrderBit, KeepsOnlyTheHighestBit) {
    // 6 is binary 110, so only 4 stays; 1025 is 1024 + 1 and keeps 1024. Zero has no bit to keep,
    // and -1 has all 64 bits set, which leaves the sign bit, INT64_MIN.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1}, {6, 4}, {7, 4}, {1025, 1024}, {-1, INT64_MIN}};
    for (const auto& [in, out] : cases) EXPECT_EQ(out, highestOrderBit(in)) << in;
}

TEST_F(DBParamControl, LockStateFollowsTheHighestActiveRestriction) {
    struct Case {
        const char* what;
        int64_t own;     // the parameter's restriction bits
        int64_t active;  // the installation's active restrictions
        TDBParamControl::LockedState state;
        std::string text;
    };
    const int64_t kAll = RESTRICTION_ALL;
    // A restriction counts only if it is set in both own and active: RAM CLEAR against an active
    // set of just uneditable leaves nothing, hence UNLOCKED. The rows with two bits fix the
    // ranking: RAM CLEAR and logic door each beat uneditable, and hidden beats logic door and
    // carries no text.
    const std::vector<Case> cases = {
        {"none", 0, kAll, TDBParamControl::UNLOCKED, ""},
        {"hidden", RESTRICTION_HIDDEN, kAll, TDBParamControl::HIDDEN, ""},
        {"uneditable", RESTRICTION_UNEDITABLE, kAll, TDBParamControl::LOCKED, MessageUneditable},
        {"RAM CLEAR wins over uneditable", RESTRICTION_UNEDITABLE | RESTRICTION_RAM_CLEAR, kAll,
         TDBParamControl::LOCKED, MessageRamClear},
        {"logic door", RESTRICTION_LOGIC_DOOR | RESTRICTION_UNEDITABLE, kAll, TDBParamControl::LOCKED,
         MessageLogicDoor},
        {"RAM CLEAR not active", RESTRICTION_RAM_CLEAR, RESTRICTION_UNEDITABLE, TDBParamControl::UNLOCKED, ""},
        {"hidden and locked", RESTRICTION_HIDDEN | RESTRICTION_LOGIC_DOOR, kAll, TDBParamControl::HIDDEN, ""},
    };
    for (const Case& c : cases) {
        // The application is shared by all cases, so each bit is set or cleared explicitly;
        // otherwise one from the previous case would stay active.
        for (auto bit : {RESTRICTION_UNEDITABLE, RESTRICTION_RAM_CLEAR, RESTRICTION_LOGIC_DOOR, RESTRICTION_HIDDEN})
            app.SetRestriction(bit, (c.active & bit) != 0);
        param.SetRestrictions(c.own);
        // A new control for each case starts UNLOCKED, so the state checked after logic() cannot
        // be left over from the case before.
        TDBParamControl control;
        control.SetParam(&param);
        EXPECT_EQ(TDBParamControl::UNLOCKED, control.RestrictedState()) << c.what;  // until logic runs
        control.logic();
        EXPECT_EQ(c.state, control.RestrictedState()) << c.what;
        EXPECT_EQ(c.text, control.RestrictedStr) << c.what;
    }
}

TEST_F(DBParamControl, FollowsChangesOfTheParameterTheStateAndACustomRule) {
    app.SetRestriction(RESTRICTION_RAM_CLEAR, true);
    TDBParamControl control;
    control.SetParam(&param);
    control.logic();
    EXPECT_EQ(TDBParamControl::UNLOCKED, control.RestrictedState());

    param.SetRestrictions(RESTRICTION_RAM_CLEAR);  // the listener hears RESTRICTION
    EXPECT_EQ(TDBParamControl::LOCKED, control.RestrictedState());
    control.OnParamChanged(&param, Parameter::VALUE);  // a value change alone: nothing
    EXPECT_EQ(TDBParamControl::LOCKED, control.RestrictedState());

    app.SetRestriction(RESTRICTION_RAM_CLEAR, false);
    RunActions();  // "OnRestrictionsChange"
    EXPECT_EQ(TDBParamControl::UNLOCKED, control.RestrictedState());

    // The rule is handed the second parameter and returns restriction bits. The edited parameter
    // itself carries only RAM CLEAR, so a logic door lock here can come only from the rule.
    control.SetCustomRestrictions(
        [](TAppParam* door) { return door->AsString() == "1" ? int64_t{RESTRICTION_LOGIC_DOOR} : int64_t{0}; },
        &other);
    EXPECT_EQ(TDBParamControl::UNLOCKED, control.RestrictedState());
    // No logic() or RunActions follows: the control also listens to the rule's parameter and
    // evaluates the rule again at once.
    other.SetValue("1");
    EXPECT_EQ(TDBParamControl::LOCKED, control.RestrictedState());
    EXPECT_EQ(MessageLogicDoor, control.RestrictedStr);

    std::string shown;
    // The callback gets the address of shown as its first argument and the message as a C string
    // in its second.
    app.AddActionListener("ShowMenuPopupMessage",
                          new TahCallback([](void* out, void* text, std::string) {
                              *static_cast<std::string*>(out) = static_cast<const char*>(text);
                          }, &shown, TActionHandler::ahtExecuteEndless),
                          ACTION_NORMAL);
    control.ShowExplanationMessage();
    RunActions();
    EXPECT_EQ(MessageLogicDoor, shown);

    other.SetValue("0");
    EXPECT_EQ(TDBParamControl::UNLOCKED, control.RestrictedState());
    EXPECT_EQ("", control.RestrictedStr);
}

TEST_F(DBParamControl, UnbindingAndDestructionLeaveNoListenerBehind) {
    // Counts on this parameter are compared with this baseline, not with zero.
    const std::size_t before = param.ListenerCount();
    // Held by pointer so that the test chooses the moment of destruction, while the parameters and
    // the application live on.
    auto control = std::make_unique<TDBParamControl>();
    control->SetParam(&param);
    control->SetCustomRestrictions([](TAppParam*) { return int64_t{0}; }, &other);
    EXPECT_EQ(before + 1, param.ListenerCount());
    control->SetParam(pVoidParam);  // unbinds
    EXPECT_EQ(nullptr, control->Param());
    EXPECT_EQ(before, param.ListenerCount());
    // Bound again so that the destructor has a listener to remove.
    control->SetParam(&param);

    control.reset();
    EXPECT_EQ(before, param.ListenerCount());
    EXPECT_EQ(0u, other.ListenerCount());
    // Changes after the end reach nothing of it (AddressSanitizer watches).
    param.SetRestrictions(RESTRICTION_UNEDITABLE);
    param.SetValue("2");
    other.SetValue("1");
    // This covers the other route, where the change arrives through an action instead of a
    // parameter's listener.
    app.SetRestriction(RESTRICTION_LOGIC_DOOR, true);
    RunActions();
}

TEST_F(DBParamControl, OneSharedLanguageHandlerAndTextsKeptWithoutALanguageModule) {
    TDBParamControl first, second;
    TAction* action = app.GetAction("LanguageChanged");
    ASSERT_NE(nullptr, action);
    // Two controls exist but the action has one handler, so handlers do not add up with the number
    // of controls.
    EXPECT_EQ(1, action->GetHandlersCount(ACTION_NORMAL));
    app.GenerateAction("LanguageChanged", nullptr, ACTION_ANY);
    RunActions();  // no "LangMessages1" module here: the texts stay
    EXPECT_EQ("Uneditable in TEST", MessageUneditable);
}

}  // namespace
