/*
 * Follows a named event through the action manager: handlers are registered under an action name,
 * GenerateAction records an event, ProcessActions routes it into run queues split by kind, and
 * ExecuteActions drains the queue of one kind. Recorder handlers append their tag to one shared
 * list, so comparing that list checks both which handlers ran and in what order. The global
 * deletion counter shows when the manager gave up a handler it owned. Later tests change
 * registrations from inside a running handler, generate from several threads at once, and let
 * asynchronous runs outlast their registration.
 */
#include "velk-sdl2/TActionMan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "velk-sdl2/TahCallback.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TahMemberLarge.h"

using namespace velk_sdl2;

namespace {

// Atomic because the asynchronous test polls it while handlers may be deleted on another thread.
// SetUp resets it, so each test counts from zero.
std::atomic<int> gDestroyed{0};

// Records "<tag>" into a shared list and runs an optional body.
class Recorder : public TActionHandler {
public:
    // Keeps only a reference to the list, which therefore has to exist whenever the handler runs.
    Recorder(std::vector<std::string>& calls, std::string tag, TAHType type = ahtExecuteEndless,
             std::function<void(Recorder*)> body = {})
        : TActionHandler(nullptr, type), mCalls(calls), mTag(std::move(tag)), mBody(std::move(body)) {}
    // Must not touch mCalls: the fixture destroys calls before actions, so handlers the manager
    // still owns are deleted after the list is gone.
    ~Recorder() override { ++gDestroyed; }
    void execute(std::string, void*) override {
        if (!IsEnabled()) return;
        // The tag is recorded before the body runs, so a handler whose body throws still shows up
        // in the list.
        mCalls.push_back(mTag);
        if (mBody) mBody(this);
    }

private:
    std::vector<std::string>& mCalls;
    std::string mTag;
    // Receives the handler itself, which lets a body unregister the very handler that is running
    // it.
    std::function<void(Recorder*)> mBody;
};

// Exposes the run queues.
class ActionMan : public TActionMan {
public:
    using TActionMan::ToRunActionQueue;
};

class TActionManTest : public ::testing::Test {
protected:
    void SetUp() override { gDestroyed = 0; }

    // The tag is the registered name, not the generated one: a handler listening on "Show" records
    // "Show" even when "ShowFPS" was generated. The manager takes ownership of the new Recorder.
    TAction* Listen(const std::string& name, ActionHandleType kind = ACTION_NORMAL,
                    TActionHandler::TAHType type = TActionHandler::ahtExecuteEndless,
                    std::function<void(Recorder*)> body = {}) {
        return actions.AddActionListener(name, new Recorder(calls, name, type, std::move(body)), kind);
    }
    // Generates name and runs everything the main loop would for the normal kind.
    std::vector<std::string> Fire(const std::string& name) {
        // Clearing first makes the result cover this event alone. Only the normal queue is drained
        // below, so handlers of another kind would stay queued.
        calls.clear();
        actions.GenerateAction(name, nullptr, ACTION_ANY);
        actions.ProcessActions();
        actions.ExecuteActions(ACTION_NORMAL);
        return calls;
    }

    // Members are destroyed in reverse order, so the log capture, declared first, outlives the
    // manager.
    LogCapture log;
    ActionMan actions;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(TActionManTest, GeneratedNameFiresEveryRegisteredPrefixLongerThanThree) {
    // Registered in scrambled order on purpose: the expected lists run from the shortest matching
    // name to the longest, whatever the order of registration.
    for (const char* name : {"ShowFPSx", "Show", "abc", "ShowFPS", "Sho"}) Listen(name);
    struct Case {
        const char* generated;
        Calls fired;
    };
    // "ShowFPSx" has three registered prefixes of four or more characters and fires all three.
    // "ShowJackpotWin" fires "Show" alone, since "ShowFPS" is no prefix of it. "Sho" and "abc"
    // stay silent even on an exact match because they have just three characters.
    const Case cases[] = {
        {"ShowFPS", {"Show", "ShowFPS"}},
        {"ShowFPSx", {"Show", "ShowFPS", "ShowFPSx"}},
        {"ShowJackpotWin", {"Show"}},
        {"Show", {"Show"}},
        {"Sh", {}},
        {"Sho", {}},
        {"abc", {}},
        {"abcd", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Fire(c.generated), c.fired) << c.generated;
}

TEST_F(TActionManTest, EachKindIsQueuedByNameAndRunOnlyByItsOwnDrain) {
    // Two names under three kinds give six handlers. ACTION_ASYNC is left out, so its queue has to
    // stay empty although the event is generated for ACTION_ANY.
    for (ActionHandleType kind : {ACTION_DRAW, ACTION_NORMAL, ACTION_THREAD_SAFE}) {
        Listen("Power", kind);
        Listen("PowerUP", kind);
    }
    actions.GenerateAction("PowerUP", nullptr, ACTION_ANY);
    actions.ProcessActions();
    // Walks the kinds as integers, which relies on the three registered ones being consecutive.
    // The size check is an ASSERT because the lines after it index the first two entries.
    for (int kind = ACTION_NORMAL; kind <= ACTION_THREAD_SAFE; ++kind) {
        const auto& queue = actions.ToRunActionQueue[kind];
        ASSERT_EQ(queue.size(), 2u) << kind;
        EXPECT_EQ(queue[0].Action->GetName(), "Power");
        EXPECT_EQ(queue[1].Action->GetName(), "PowerUP");
    }
    EXPECT_TRUE(actions.ToRunActionQueue[ACTION_ASYNC].empty());

    // Draining the draw kind adds two calls and leaves the normal queue at two entries; the two
    // drains after it bring the total to six.
    actions.ExecuteActions(ACTION_DRAW);
    EXPECT_EQ(calls, (Calls{"Power", "PowerUP"}));
    EXPECT_EQ(actions.ToRunActionQueue[ACTION_NORMAL].size(), 2u);
    actions.ExecuteActions(ACTION_NORMAL);
    actions.ExecuteActions(ACTION_THREAD_SAFE);
    EXPECT_EQ(calls.size(), 6u);

    // A specific filter queues that kind alone.
    actions.GenerateAction("PowerUP", nullptr, ACTION_THREAD_SAFE);
    actions.ProcessActions();
    EXPECT_TRUE(actions.ToRunActionQueue[ACTION_NORMAL].empty());
    EXPECT_EQ(actions.ToRunActionQueue[ACTION_THREAD_SAFE].size(), 2u);

    actions.ExecuteActions(ACTION_ANY);
    EXPECT_EQ(log.Count("Tried to execute actions as ANY, which is not allowed! Execution type must be specified."), 1);

    // ANY as a handler kind is refused: the action exists, the handler stays ours.
    Recorder refused(calls, "refused");
    // The refused handler lives on the stack, so a manager that kept it would later delete an
    // object it must not delete.
    TAction* action = actions.AddActionListener("Refusal", &refused, ACTION_ANY);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(actions.GetAction("Refusal"), action);
    EXPECT_EQ(action->GetHandlersCount(ACTION_ANY), 0);
    EXPECT_EQ(log.Count("Tried to use handle type ANY for action Refusal will effectively trigger it 3 times"), 1);
}

TEST_F(TActionManTest, OnceHandlersRepeatsAndLateRegistration) {
    Listen("Repeat");
    Listen("Repeat", ACTION_NORMAL, TActionHandler::ahtExecuteOnce);
    TAction* action = actions.GetAction("Repeat");

    // Two events make two queued runs of the same action, which shows that repeats are not merged.
    actions.GenerateAction("Repeat", nullptr, ACTION_ANY);
    actions.GenerateAction("Repeat", nullptr, ACTION_ANY);
    actions.ProcessActions();
    // Registered after routing, before the drain: runs too.
    actions.AddActionListener("Repeat", new Recorder(calls, "late"), ACTION_NORMAL);
    actions.ExecuteActions(ACTION_NORMAL);
    // The first run calls the endless handler, the once-handler and "late"; the second finds the
    // once-handler gone and calls the other two. That makes five calls, one deletion and two
    // handlers left.
    EXPECT_EQ(calls, (Calls{"Repeat", "Repeat", "late", "Repeat", "late"}));
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(action->GetHandlersCount(ACTION_NORMAL), 2);

    // A disabled once-handler is used up without running.
    auto* disabled = new Recorder(calls, "disabled", TActionHandler::ahtExecuteOnce);
    disabled->Disable();
    actions.AddActionListener("Repeat", disabled, ACTION_NORMAL);
    EXPECT_EQ(Fire("Repeat"), (Calls{"Repeat", "late"}));
    EXPECT_EQ(gDestroyed, 2);
}

TEST_F(TActionManTest, ThrowingHandlerIsLoggedAndTheDrainGoesOn) {
    // Throws an int, not a std::exception, so the manager has to catch every type for the drain to
    // continue.
    Listen("Boom", ACTION_NORMAL, TActionHandler::ahtExecuteOnce, [](Recorder*) { throw 1; });
    Listen("Boom");  // after the thrower: skipped in that run
    Listen("Calm");
    actions.GenerateAction("Boom", nullptr, ACTION_ANY);
    actions.GenerateAction("Calm", nullptr, ACTION_ANY);
    actions.ProcessActions();
    actions.ExecuteActions(ACTION_NORMAL);
    // A single "Boom" proves that the second handler of that action was skipped, as both record
    // the same tag. "Calm" is a separate queued run and is unaffected.
    EXPECT_EQ(calls, (Calls{"Boom", "Calm"}));
    EXPECT_EQ(log.Count("ActionMan: handler Execute() threw exception [triggered by action Boom and type 0]"), 1);
    // The throwing once-handler was not used up.
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(actions.GetAction("Boom")->GetHandlersCount(ACTION_NORMAL), 2);

    calls.clear();
    // Runs the handlers within the call, with no routing or drain. "BoomBoom" reaches them through
    // the prefix "Boom", and the log message names both the matched action and the generated one.
    actions.GenerateAction_immediate("BoomBoom", nullptr, ACTION_ANY);
    EXPECT_EQ(calls, Calls{"Boom"});
    EXPECT_EQ(log.Count("ActionMan: handler Boom->Execute() threw exception [triggered by action BoomBoom]"), 1);
}

TEST_F(TActionManTest, HandlersMayRemoveAndAddHandlersWhileTheyRun) {
    // Captured by reference because the handler it will point to is created after the lambda; it
    // is set before the first Fire runs the body.
    TActionHandler* victim = nullptr;
    TAction* action = Listen("Walk", ACTION_NORMAL, TActionHandler::ahtExecuteEndless, [&](Recorder* self) {
        // Removes itself and a later handler (both deleted after the run),
        // and adds a new one (first run next time).
        TAction* walk = actions.GetAction("Walk");
        // Deletion has to wait until the run is over: deleting the handler here would destroy the
        // function object that is still executing.
        walk->UnregisterActionHandler(self, true, ACTION_ANY);
        walk->UnregisterActionHandler(victim, true, ACTION_NORMAL);
        actions.AddActionListener("Walk", new Recorder(calls, "added"), ACTION_NORMAL);
    });
    victim = new Recorder(calls, "victim");
    action->RegisterActionHandler(victim, ACTION_NORMAL);
    action->RegisterActionHandler(new Recorder(calls, "kept"), ACTION_NORMAL);

    // The handlers stand in the order Walk, victim, kept. Walk removes the victim before its turn,
    // so only "kept" follows, and "added" waits for the next event.
    EXPECT_EQ(Fire("Walk"), (Calls{"Walk", "kept"}));
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_EQ(Fire("Walk"), (Calls{"kept", "added"}));

    // An owner going away from inside a run takes its handlers with it.
    struct Owner {
        std::vector<std::string>* calls;
        void Hit() { calls->push_back("owner"); }
    } owner{&calls};
    // The remover runs after the owner's handler on "Walk" and before the one
    // on "WalkOther".
    actions.AddActionListener(
        "Walk", new TahMember<Owner, void>(&owner, &Owner::Hit, TActionHandler::ahtExecuteEndless), ACTION_NORMAL);
    actions.AddActionListener(
        "WalkOther", new TahMember<Owner, void>(&owner, &Owner::Hit, TActionHandler::ahtExecuteEndless), ACTION_NORMAL);
    // "WalkOther" also matches "Walk", so the owner is hit twice: once after "kept" and "added",
    // once through the longer name.
    EXPECT_EQ(Fire("WalkOther"), (Calls{"kept", "added", "owner", "owner"}));
    Listen("Walk", ACTION_NORMAL, TActionHandler::ahtExecuteOnce,
           [&](Recorder*) { actions.UnregisterAllActionHandlersByRelatedObject(&owner, true); });
    // The remover runs last on "Walk", after the owner's first hit. The owner's handler on
    // "WalkOther" is removed although its run was already queued, so the second hit is missing.
    EXPECT_EQ(Fire("WalkOther"), (Calls{"kept", "added", "owner", "Walk"}));
    EXPECT_EQ(Fire("WalkOther"), (Calls{"kept", "added"}));
}

TEST_F(TActionManTest, UnregisteredActionLeavesNoQueuedRunBehind) {
    Listen("Gone");
    Listen("Suicide", ACTION_NORMAL, TActionHandler::ahtExecuteEndless,
           [&](Recorder*) { actions.UnregisterAction("Suicide", true); });
    actions.GenerateAction("Gone", nullptr, ACTION_ANY);
    actions.GenerateAction("Suicide", nullptr, ACTION_ANY);
    actions.GenerateAction("Suicide", nullptr, ACTION_ANY);
    actions.ProcessActions();
    // Removed between routing and drain, when its run is already queued. The result is 0 on
    // success and -1 for a name that is unknown or empty.
    EXPECT_EQ(actions.UnregisterAction("Gone", true), 0);
    EXPECT_EQ(actions.UnregisterAction("Gone", true), -1);
    EXPECT_EQ(actions.UnregisterAction("", true), -1);
    actions.ExecuteActions(ACTION_NORMAL);
    // Generated twice but run once: the first run unregisters the action, and the second queued
    // run goes with it.
    EXPECT_EQ(calls, Calls{"Suicide"});
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_EQ(actions.GetAction("Suicide"), nullptr);
}

TEST_F(TActionManTest, BuiltInHandlerAndCallbackHandler) {
    static int marker;
    void* seen = nullptr;
    // Stores the data pointer only under the expected name and null otherwise, so the final
    // comparison checks both the name and the data passed along.
    auto callback = [](void* user, void* data, std::string name) {
        *static_cast<void**>(user) = name == "OnActionHandlerExecute" ? data : nullptr;
    };
    auto* handler = new TahCallback(callback, &seen, TActionHandler::ahtExecuteEndless);
    actions.AddActionListener("OnActionHandlerExecute", handler, ACTION_NORMAL);
    EXPECT_EQ(handler->GetRelatedObject(), reinterpret_cast<void*>(+callback));

    actions.GenerateAction("SACalculateWinsCreate", &marker, ACTION_ANY);
    actions.ProcessActions();
    actions.ExecuteActions(ACTION_NORMAL);  // the built-in handler generates the follow-up
    // The follow-up was generated during a drain, so it needs a routing and a drain of its own
    // before the callback sees it.
    actions.ProcessActions();
    actions.ExecuteActions(ACTION_NORMAL);
    EXPECT_EQ(seen, &marker);
}

TEST_F(TActionManTest, ActionsGeneratedOnManyThreadsAreRoutedOnce) {
    std::atomic<int> handled{0};
    struct Counter {
        std::atomic<int>* count;
        void Hit(std::string, void*, void*) { ++*count; }
    } counter{&handled};
    actions.AddActionListener(
        "CountMe", new TahMemberLarge<Counter>(&counter, &Counter::Hit, nullptr, TActionHandler::ahtExecuteEndless),
        ACTION_THREAD_SAFE);
    constexpr int kThreads = 4, kEach = 500;
    // Lowered only after a thread has generated its last event, so zero means that nothing more
    // will come.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> generators;
    for (int t = 0; t < kThreads; ++t)
        generators.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) actions.GenerateAction("CountMe", nullptr, ACTION_ANY);
            --running;
        });
    auto pump = [&] {
        actions.ProcessActions();
        actions.ExecuteActions(ACTION_THREAD_SAFE);
    };
    while (running > 0) pump();
    for (auto& generator : generators) generator.join();
    // Events generated after the last routing but before the counter reached zero are still
    // waiting, so one more pass is needed after the join.
    pump();
    // A smaller total than 2000 would mean lost events, a larger one events routed twice.
    EXPECT_EQ(handled, kThreads * kEach);
}

// An asynchronous handler that is still busy when its wrapper is deleted.
class SlowHandler : public TActionHandler {
public:
    explicit SlowHandler(std::atomic<int>& ran) : TActionHandler(nullptr, ahtExecuteOnce), mRan(ran) {}
    ~SlowHandler() override { ++gDestroyed; }
    void execute(std::string name, void*) override {
        // Keeps the run busy long enough for its registration to be removed first.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Counted before the throw, so the failing run is included in the expected total of two.
        ++mRan;
        if (name == "AsyncThrow") throw std::runtime_error("async");
    }

private:
    // Refers to a local of the test, which therefore has to wait for both handlers before it
    // returns.
    std::atomic<int>& mRan;
};

TEST_F(TActionManTest, AsyncOnceHandlerOutlivesItsWrapper) {
    std::atomic<int> ran{0};
    for (const char* name : {"AsyncRun", "AsyncThrow"}) {
        actions.AddActionListener(name, new SlowHandler(ran), ACTION_ASYNC);
        actions.GenerateAction(name, nullptr, ACTION_ANY);
    }
    actions.ProcessActions();
    actions.ExecuteActions(ACTION_ASYNC);
    // The wrappers are gone at once; each run keeps its handler until done.
    EXPECT_EQ(actions.GetAction("AsyncRun")->GetHandlersCount(ACTION_ANY), 0);
    // Bounds the wait, so a handler that is never deleted fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gDestroyed < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_EQ(ran, 2);
    // Deletion is all the loop waits for, so this check relies on the exception being logged
    // before the handler is released.
    EXPECT_EQ(log.Count("ActionMan: handler Execute() threw exception [triggered by action AsyncThrow and type 3]"), 1);
}

}  // namespace
