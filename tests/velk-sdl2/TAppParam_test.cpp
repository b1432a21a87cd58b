/*
 * Runs parameters against a scripted store and checks values, listener calls, saving, refreshing,
 * binding and use from many threads. The parameters are built without naming the store, yet their
 * saves, updates and deletes reach the fixture's provider, so that provider must exist before a
 * test uses them. Parameters are locals of the test bodies and are gone before the fixture
 * destroys its store. Listener masks and the provider's records are the evidence: they show which
 * changes were reported and which requests got through.
 */
#include "velk-sdl2/TAppParam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velk-sdl2/TParamMan.h"

using velk_sdl2::TAppParam;
using velk_sdl2::TParamMan;

namespace {

// A provider that answers every read with a scripted parameter and records
// what it was asked to do.
class FakeProvider : public TParamMan {
public:
    // The last two differ in effect: after NothingStored an update empties the parameter, after
    // Unavailable it keeps its value.
    enum class Answer { Stored, NothingStored, Unavailable };
    Answer answer = Answer::Stored;
    Parameter stored;
    // Handed back as the result of the store, so -1 plays a store that failed.
    int storeResult = 0;
    std::vector<std::pair<std::string, int>> stores;  // name, mode
    std::vector<std::string> deletes;
    int rebootRequests = 0;

    // Name and address are ignored. Until a test fills stored, Stored and NothingStored both
    // answer with an empty parameter.
    Parameter OnRequestValue(const std::string&, const std::string&) override {
        if (answer == Answer::Unavailable) throw velk_sdl2::TParamStoreUnavailable("down");
        return answer == Answer::Stored ? stored : Parameter();
    }
    int OnStoreValue(TAppParam* param, int mode) override {
        // Recorded before the result is returned, so failed stores are counted too.
        stores.emplace_back(param->Name(), mode);
        return storeResult;
    }
    void OnDeleteValue(const TAppParam* param) override { deletes.push_back(param->Name()); }
    void OnRebootRequired() override { ++rebootRequests; }
};

class TAppParamTest : public testing::Test {
protected:
    FakeProvider store;
};

TEST_F(TAppParamTest, ListenersRunByPriorityWithIdsInOrderOfAddition) {
    TAppParam p("P", "G_7");
    p.SetValue("a");
    std::vector<unsigned> order;
    const unsigned first = p.AddListener([&](TAppParam*, int) { order.push_back(1); }, 0);
    const unsigned second = p.AddListener([&](TAppParam*, int) { order.push_back(2); }, 5);
    const unsigned third = p.AddListener([&](TAppParam*, int) { order.push_back(3); }, 5);
    // IDs start at 1, which leaves 0 free to mean all listeners in TriggerListener.
    EXPECT_EQ((std::vector<unsigned>{first, second, third}), (std::vector<unsigned>{1, 2, 3}));
    p.SetValue("b");
    // Higher priority runs first and equal priorities keep their order of addition: 2 and 3 at
    // priority 5, then 1 at priority 0.
    EXPECT_EQ(order, (std::vector<unsigned>{2, 3, 1}));

    // A consuming listener ends a general walk, but is called alone by its ID.
    order.clear();
    // Added last at priority 5, it runs after 2 and 3 but before 1, so returning true keeps
    // listener 1 from being called.
    const unsigned consumer = p.AddConsumingListener(
        [&](TAppParam*, int) {
            order.push_back(4);
            return true;
        },
        5);
    p.TriggerListener(0, ParamChangeListener::VALUE);
    EXPECT_EQ(order, (std::vector<unsigned>{2, 3, 4}));
    order.clear();
    p.TriggerListener(first, ParamChangeListener::VALUE);
    p.TriggerListener(consumer, ParamChangeListener::VALUE);
    EXPECT_EQ(order, (std::vector<unsigned>{1, 4}));

    p.RemoveListener(second);
    // An unknown ID is ignored: four were added and one removed, so three stay.
    p.RemoveListener(999);
    EXPECT_EQ(p.ListenerCount(), 3u);
}

TEST_F(TAppParamTest, ListenersHearEachRealChangeOnce) {
    TAppParam p("P", "G_7");
    p.SetValue("a");
    std::vector<int> masks;
    p.AddListener([&](TAppParam*, int mask) { masks.push_back(mask); }, 0);
    p.SetValue("a");  // same text: nothing
    p.SetValue(int64_t{-3});
    EXPECT_EQ(p.Value(), "-3");
    p.SetValue(0.5);
    EXPECT_EQ(p.Value(), "0.5");
    // A double becomes text with six significant digits, so 1234567 loses its last one.
    p.SetValue(1234567.0);
    EXPECT_EQ(p.Value(), "1.23457e+06");
    // Parentheses matter here: they make three copies of VALUE, where braces would make the two
    // elements 3 and VALUE.
    EXPECT_EQ(masks, (std::vector<int>(3, ParamChangeListener::VALUE)));
}

TEST_F(TAppParamTest, AThrowingListenerReachesTheCallerAndLeavesNoBatchOpen) {
    TAppParam p("P", "G_7");
    p.SetValue("a");
    int calls = 0;
    p.AddListener(
        [&](TAppParam*, int) {
            if (++calls == 1) throw std::runtime_error("listener failed");
        },
        0);
    EXPECT_THROW(p.SetValue("b"), std::runtime_error);
    // The value is in place before listeners run, and a throw does not roll it back.
    EXPECT_EQ(p.Value(), "b");
    // Had the throw left a batch open, this change would be held back and calls would stay at 1.
    p.SetValue("c");
    EXPECT_EQ(calls, 2);

    // The same through the manager, whose batches close after its lock.
    TAppParam* q = store.SetExactParam("G_7", "Q", "1", true);
    int qCalls = 0;
    q->AddListener(
        [&](TAppParam*, int) {
            if (++qCalls == 1) throw std::runtime_error("listener failed");
        },
        0);
    EXPECT_THROW(store.SetExactParam("G_7", "Q", "2", true), std::runtime_error);
    store.SetExactParam("G_7", "Q", "3", true);
    EXPECT_EQ(qCalls, 2);
    EXPECT_EQ(q->Value(), "3");
}

TEST_F(TAppParamTest, SaveRefusalsComeFirstAndAFailedStoreKeepsTheChange) {
    TAppParam p("P", "G_7");
    p.SetReadOnly(true);
    // Save refuses by throwing a plain C string, which a handler for std::exception would miss. An
    // empty result means that nothing was thrown.
    const auto refusal = [&](int mode) -> std::string {
        try {
            p.Save(mode);
        } catch (const char* text) {
            return text;
        }
        return "";
    };
    // The parameter is both read-only and null here, so the text shows which check comes first.
    EXPECT_EQ(refusal(0), "Parameter is read only!");  // also while null
    p.SetReadOnly(false);
    EXPECT_EQ(refusal(0), "Cannot save null parameter!");
    EXPECT_TRUE(store.stores.empty());

    p.SetValue("1");
    p.SetValue("2");
    store.storeResult = -1;
    EXPECT_EQ(p.Save(TAppParam::SYNC), -1);
    EXPECT_TRUE(p.Modified());
    EXPECT_NE(p.Changes(), 0);

    store.storeResult = 0;
    EXPECT_EQ(p.Save(TAppParam::SYNC | TAppParam::DONT_LOG_CHANGE), 0);
    EXPECT_FALSE(p.Modified());
    EXPECT_EQ(p.Changes(), 0);
    ASSERT_EQ(store.stores.size(), 2u);
    // Both mode flags together make 6 and reach the provider unchanged. Index 1 is the second
    // attempt, as the failed one was recorded at index 0.
    EXPECT_EQ(store.stores[1], std::make_pair(std::string("P"), 6));

    // Sets the change bit although the caption itself was not touched.
    p.MarkNotStored(ParamChangeListener::CAPTION);
    EXPECT_EQ(p.Changes(), ParamChangeListener::CAPTION);
}

TEST_F(TAppParamTest, SavingAChangedRebootParameterAsksForAReboot) {
    store.RebootOnParam("R");
    TAppParam p("R", "G_7");
    p.SetValue("1");
    p.Save(0);
    // A baseline, so the test does not depend on how many requests the first save makes.
    const int afterFirst = store.rebootRequests;
    p.Save(0);  // nothing new to store
    EXPECT_EQ(store.rebootRequests, afterFirst);
    p.SetValue("2");
    p.Save(0);
    EXPECT_EQ(store.rebootRequests, afterFirst + 1);
}

TEST_F(TAppParamTest, UpdateRefreshesKeepsOnOutageAndEmptiesWhenNothingIsStored) {
    TAppParam p("P", "G_7");
    p.SetValue("v");
    std::vector<int> masks;
    p.AddListener([&](TAppParam*, int mask) { masks.push_back(mask); }, 0);

    store.stored = Parameter("G_7");
    store.stored.SetValue("v");
    p.Update();  // same value: listeners still hear of the refresh, with 0
    EXPECT_EQ(masks, std::vector<int>{0});

    masks.clear();
    store.stored.SetValue("w");
    p.Update();
    EXPECT_EQ(p.Value(), "w");
    // The old value follows too, so the refreshed text becomes the new point of comparison.
    EXPECT_EQ(p.OldValue(), "w");
    ASSERT_EQ(masks.size(), 1u);
    // Only the VALUE bit is checked; a refresh may report other bits with it.
    EXPECT_TRUE(masks[0] & ParamChangeListener::VALUE);

    masks.clear();
    store.answer = FakeProvider::Answer::Unavailable;
    // The provider's exception stays inside Update, and listeners hear nothing.
    p.Update();
    EXPECT_EQ(p.Value(), "w");
    EXPECT_TRUE(masks.empty());

    store.answer = FakeProvider::Answer::NothingStored;
    p.Update();
    EXPECT_TRUE(p.IsNull());
}

TEST_F(TAppParamTest, BoundParametersShareValueAndMask) {
    TAppParam global("P", "GLOBAL");
    global.SetValue("1");
    TAppParam mine("P", "G_7");
    mine.Bind(&global);
    EXPECT_TRUE(mine.IsBound());
    EXPECT_EQ(mine.Value(), "1");
    EXPECT_EQ(mine.GetSourceRawDomain(), "GLOBAL");
    EXPECT_EQ(mine.GetSourceDomain("G_7"), PARAM_GLOBAL);

    std::vector<int> heardByMine, heardByGlobal;
    mine.AddListener([&](TAppParam*, int mask) { heardByMine.push_back(mask); }, 0);
    global.AddListener([&](TAppParam*, int mask) { heardByGlobal.push_back(mask); }, 0);
    global.SetCaption("cap");
    mine.SetValue("2");
    EXPECT_EQ(global.Value(), "2");
    // The caption was set through one parameter and the value through the other; both listeners
    // hear both, in that order.
    const std::vector<int> expected{ParamChangeListener::CAPTION, ParamChangeListener::VALUE};
    EXPECT_EQ(heardByMine, expected);
    EXPECT_EQ(heardByGlobal, expected);

    global.Bind(&mine);  // would close a cycle: ignored
    EXPECT_FALSE(global.IsBound());

    // Unbinding leaves no copy of the shared value behind: "2" stays with global alone.
    mine.Unbind();
    EXPECT_TRUE(mine.IsNull());
    EXPECT_FALSE(mine.IsBound());
    EXPECT_EQ(global.Value(), "2");

    TAppParam empty("Q", "G_7");
    mine.Bind(&empty);  // binding to a null parameter is ignored
    EXPECT_FALSE(mine.IsBound());
}

TEST_F(TAppParamTest, LoadCopiesAtTheSourceAddressAndTakesOverElsewhere) {
    TAppParam p("P", "G_7");
    p.SetValue("old");
    Parameter here("G_7");
    here.SetValue("copied");
    p.Load(here);
    here.SetValue("later");
    EXPECT_EQ(p.Value(), "copied");  // a copy

    // This address differs from the parameter's own "G_7", so Load shares the payload instead of
    // copying it, while the parameter's address stays the same.
    Parameter there("GLOBAL");
    there.SetValue("shared");
    p.Load(there);
    there.SetValue("later");
    EXPECT_EQ(p.Value(), "later");  // the same payload
    EXPECT_EQ(p.GetRawDomain(), "G_7");
}

TEST_F(TAppParamTest, DeleteAsksTheStoreAndEmpties) {
    TAppParam p("P", "G_7");
    p.SetValue("1");
    p.Delete();
    EXPECT_EQ(store.deletes, std::vector<std::string>{"P"});
    // The fake only records the request, so the emptying is done by the parameter itself.
    EXPECT_TRUE(p.IsNull());
}

TEST_F(TAppParamTest, TheSentinelCannotBeGivenAValue) {
    TAppParam* sentinel = velk_sdl2::pVoidParam;
    // It holds a value so that Bind cannot be ignored merely for a null source.
    TAppParam valued("P", "G_7");
    valued.SetValue("x");
    sentinel->SetValue("x");
    sentinel->SetValue(int64_t{5});
    sentinel->Bind(&valued);
    sentinel->Load(static_cast<const Parameter&>(valued));
    sentinel->StealFrom(valued);
    sentinel->Instantiate();
    EXPECT_TRUE(sentinel->IsNull());
    EXPECT_EQ(sentinel->Value(), "");
    EXPECT_EQ(sentinel->Name(), "NULL");
    EXPECT_FALSE(sentinel->IsBound());
}

TEST_F(TAppParamTest, GetAddressOfEachDomain) {
    store.UpdateClientID("G_7", "");
    EXPECT_EQ(TAppParam::GetAddressOf(PARAM_MINE, "H_1"), "H_1");
    EXPECT_EQ(TAppParam::GetAddressOf(PARAM_CACHE, "H_1"), "H_1");
    EXPECT_EQ(TAppParam::GetAddressOf(PARAM_OTHER, "H_1"), "H_1");
    EXPECT_EQ(TAppParam::GetAddressOf(PARAM_GLOBAL, "H_1"), "GLOBAL");
    // The group is the part before the underscore: "H_1" gives "H".
    EXPECT_EQ(TAppParam::GetAddressOf(PARAM_GROUP, "H_1"), "H");
    EXPECT_EQ(TAppParam::GetAddressOf(static_cast<ParameterDomain>(0), "H_1"), "");
    // No address is passed here, so the group comes from the client ID set above: "G_7" gives "G".
    EXPECT_EQ(TAppParam("P", PARAM_GROUP).GetRawDomain(), "G");
}

// A listener runs without the parameter's locks, so it may wait for another
// thread that stores (locks) and reads the same parameter.
TEST_F(TAppParamTest, ListenerMayWaitForAThreadThatStoresTheParameter) {
    TAppParam p("P", "G_7");
    p.SetValue("POWER_ON");
    std::string seenByOther;
    p.AddListener(
        [&](TAppParam* param, int changes) {
            if (!(changes & ParamChangeListener::VALUE)) return;
            std::thread other([&] {
                // If SetValue still held the lock while calling listeners, this thread would block
                // here and the join below would never return.
                ScopedLock lock(*param);
                param->Save(TAppParam::SYNC);
                seenByOther = param->Value();
            });
            other.join();
        },
        0);
    p.SetValue("APP_QUIT");
    EXPECT_EQ(seenByOther, "APP_QUIT");
    // The save ran inside SetValue's listener call, so SetValue must not mark the parameter
    // modified again afterwards.
    EXPECT_FALSE(p.Modified());
}

// Two threads write through two parameters bound to one payload while a third
// adds and removes listeners and a fourth reads: clean under TSan and ASan.
TEST_F(TAppParamTest, BoundWritersAndListenerChangesOnManyThreads) {
    TAppParam root("P", "GLOBAL");
    root.SetValue("0");
    TAppParam a("P", "G");
    TAppParam b("P", "G_7");
    a.Bind(&root);
    b.Bind(&root);
    std::atomic<int> heard{0};
    std::atomic<bool> stop{false};
    std::thread writerA([&] {
        for (int i = 0; i < 3000; ++i) a.SetValue(int64_t{i});
    });
    std::thread writerB([&] {
        for (int i = 0; i < 3000; ++i) b.SetValue(int64_t{-i});
    });
    std::thread registrar([&] {
        while (!stop) {
            // The count is not checked, since it depends on how the threads interleave.
            const unsigned id = root.AddListener([&](TAppParam*, int) { ++heard; }, 1);
            root.RemoveListener(id);
        }
    });
    std::thread reader([&] {
        while (!stop) (void)b.AsInteger(0);
    });
    writerA.join();
    writerB.join();
    // Set only after both writers have finished, so listener changes and reads can overlap the
    // writes until the end.
    stop = true;
    registrar.join();
    reader.join();
    // Either writer may come last, so the final value is not fixed; what must hold is that all
    // three parameters agree.
    EXPECT_EQ(a.Value(), root.Value());
    EXPECT_EQ(b.Value(), root.Value());
}

}  // namespace
