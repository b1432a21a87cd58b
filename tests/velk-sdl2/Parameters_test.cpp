/*
 * Checks parameter handles that share a payload: how limits are parsed and enforced, how text
 * converts to numbers, and which change masks the handles receive. A recording handle stores each
 * mask it hears, so tests can compare both the content and the number of notifications. A change
 * outside a batch is delivered at once, while BeginEdit and EndEdit gather changes into one mask,
 * returned by the EndEdit that closes the batch. Several tests clear the recorded masks after
 * setup, because the first SetValue on a null handle already notifies with ALL.
 */
#include "velk-sdl2/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A handle that records every mask it hears.
class ParameterRecorder : public Parameter {
public:
    using Parameter::Parameter;
    // The base is built with ListenLater because the mutex and the vector do not exist yet at that
    // point. Listening starts in the body, once a notification from another thread can safely use
    // them.
    ParameterRecorder(const Parameter& other) : Parameter(other, ListenLater{}) { StartListening(); }  // NOLINT
    // A mutex and an atomic cannot be copied, so a copy binds to the same payload and starts with
    // empty records.
    ParameterRecorder(const ParameterRecorder& other) : ParameterRecorder(static_cast<const Parameter&>(other)) {}
    // Detaching must happen here: once the base destructor runs, the members are gone, and a
    // notification from another thread would reach a half-destroyed object.
    ~ParameterRecorder() override { DetachFromPayload(); }
    void OnValueChanged(int changes) override {
        // Several threads may change the shared value at once and so call this handle
        // concurrently.
        std::lock_guard<std::mutex> lock(mutex);
        masks.push_back(changes);
        ++calls;
    }
    std::mutex mutex;
    std::vector<int> masks;  // read by the test after the writers are done
    std::atomic<int> calls{0};
};

// The field check is what Check returns: the value itself if it passes, otherwise a replacement
// taken from the limits.
struct LimitCase {
    const char* limits;
    const char* value;
    bool accepted;
    const char* check;
};

TEST(ParameterLimits, CheckAndAcceptanceTable) {
    // Equality pieces are alternatives, while bounds must all hold. The replacement comes from the
    // first usable piece, not the nearest one: 11 against ">=1|<=10" gives "1", not "10". Strict
    // bounds come back as floating-point text, so ">5" gives "5.000000".
    const LimitCase cases[] = {
        {"=1|=2|=3", "2", true, "2"},
        {"=1|=2|=3", "4", false, "1"},
        {"=1|=2|=3", "abc", true, "abc"},  // text skips numeric limits
        {">=1|<=10", "0", false, "1"},
        {">=1|<=10", "11", false, "1"},
        {">=1|<=10", "10", true, "10"},
        {">5", "5", false, "5.000000"},
        {">5", "6", true, "6"},
        {"<5", "5", false, "5.000000"},
        {"<5", "4.5", true, "4.5"},
        {">=0", "-1", true, "-1"},  // a sign makes it text
        {"=\"on\"|=\"off\"", "off", true, "off"},
        {"=\"on\"|=\"off\"", "maybe", false, "on"},
        {"5|=1", "2", false, "1"},
        {">1,5", "1", false, "1.000000"},  // ',' ends the C-locale number: bound 1
        {"<=10", "99999999999999999999", false, "10"},
        {"<10", "99999999999999999999", false, "10.000000"},
        {">=99999999999999999999|<=10", "5", false, "10"},  // the oversized piece never passes
        {"", "anything", true, "anything"},
    };
    // Limits with a faulty piece print a message when parsed; capturing keeps these out of the
    // test output.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limits) + " / " + c.value);
        // Each case takes two routes: the bare limits object, which returns a replacement, and a
        // parameter, which only answers yes or no.
        ParameterLimits limits{std::string(c.limits)};
        EXPECT_EQ(limits.Check(c.value), c.check);
        Parameter p;
        p.SetValue("seed");
        p.SetLimits(c.limits);
        EXPECT_EQ(p.IsValueOK(c.value), c.accepted);
    }
    testing::internal::GetCapturedStdout();
}

TEST(ParameterLimits, FaultyPiecesArePrintedAndSkipped) {
    // The message quotes the whole limit string first and the faulty part last. In "=1||=2" the
    // piece between the bars is empty, so nothing follows the dash.
    const std::pair<const char*, const char*> cases[] = {
        {"5|=1", "Error parsing limit <5|=1>! Details: Unsupported comparator - 5\n"},
        {"<\"x\"", "Error parsing limit <<\"x\">! Details: Inappropriate comparator for string type - \"x\"\n"},
        {"=", "Error parsing limit <=>! Details: Argument after comparator cannot be empty\n"},
        {"=\"x", "Error parsing limit <=\"x>! Details: Missing closing quotes\n"},
        {">=-1", "Error parsing limit <>=-1>! Details: Unsupported limit type - -1\n"},
        {"=1||=2", "Error parsing limit <=1||=2>! Details: Unsupported comparator - \n"},
    };
    for (const auto& [limits, message] : cases) {
        testing::internal::CaptureStdout();
        ParameterLimits parsed{std::string(limits)};
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
        EXPECT_EQ(parsed.OriginalString(), limits);
    }
    testing::internal::CaptureStdout();
    ParameterLimits kept{std::string("5|=1")};
    testing::internal::GetCapturedStdout();
    // The piece after a faulty one stays in force: "=1" still refuses "2".
    EXPECT_TRUE(kept.HasAnyLimits());
    EXPECT_FALSE(kept.SatisfiesLimit("2"));
    EXPECT_TRUE(ParameterLimits("=1|").SatisfiesLimit("1"));  // a trailing '|' adds no piece
}

TEST(Parameter, LimitsRefuseWritesSilentlyButNotTheFirstValue) {
    ParameterRecorder p;
    p.SetValue("3");
    p.SetLimits(">=1|<=10");
    // Setup has already sent masks; after this, an empty list proves that the refused write
    // notified nobody.
    p.masks.clear();
    p.SetValue("11");
    EXPECT_EQ(p.Value(), "3");
    EXPECT_TRUE(p.masks.empty());
    p.SetValue("7");
    EXPECT_EQ(p.Value(), "7");
    EXPECT_EQ(p.masks, std::vector<int>{ParamChangeListener::VALUE});
}

TEST(Parameter, Conversions) {
    struct Case {
        const char* value;
        // The leading number is enough, so "12abc" gives 12 although IsInteger is false. Text
        // without a number gives 0, not the fallback 7.
        int64_t asInteger;  // fallback 7
        // The result passes through float precision, which is why the expected values are floats
        // widened to double: "0.1" compares equal to 0.1f, not to 0.1. Unlike AsInteger, text
        // without a number gives the fallback.
        double asFloat;     // fallback 1.0
        bool isInteger, isDouble;
    };
    const Case cases[] = {
        {"12abc", 12, 12.0, false, false},
        {"3.9", 3, static_cast<double>(3.9f), false, true},
        {"abc", 0, 1.0, false, false},
        {"-12", -12, -12.0, true, true},
        {" 7", 7, 7.0, true, true},
        {"+5", 5, 5.0, true, true},
        {"99999999999999999999", 0, static_cast<double>(1e20f), false, true},
        {"1e39", 1, 1.0, false, true},  // beyond float range: the fallback
        {"0.1", 0, static_cast<double>(0.1f), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Parameter p;
        p.SetValue(c.value);
        EXPECT_EQ(p.AsInteger(7), c.asInteger);
        EXPECT_EQ(p.AsFloat(1.0), c.asFloat);
        EXPECT_EQ(p.IsInteger(), c.isInteger);
        EXPECT_EQ(p.IsDouble(), c.isDouble);
    }
    // A null handle returns the caller's fallback from both conversions, and IsInteger holds
    // although its value is empty.
    Parameter null;
    EXPECT_EQ(null.Value(), "");
    EXPECT_EQ(null.AsInteger(5), 5);
    EXPECT_EQ(null.AsFloat(2.5), 2.5);
    EXPECT_TRUE(null.IsInteger());
}

TEST(Parameter, DomainOfRawDomain) {
    // A raw domain equal to the client's is PARAM_MINE, even when both are empty; an empty one
    // against "G_7" is PARAM_CACHE. "G" matches the part of "G_7" before the underscore and so
    // counts as the group.
    const struct {
        const char* raw;
        const char* client;
        ParameterDomain domain;
    } cases[] = {
        {"GLOBAL", "G_7", PARAM_GLOBAL}, {"G_7", "G_7", PARAM_MINE}, {"", "", PARAM_MINE},
        {"", "G_7", PARAM_CACHE},        {"G", "G_7", PARAM_GROUP},  {"H_1", "G_7", PARAM_OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(Parameter(c.raw).Domain(c.client), c.domain) << c.raw << "/" << c.client;
}

TEST(Parameter, NestedBatchesNotifyOnceAndSurplusEndEditIsHarmless) {
    ParameterRecorder p;
    p.SetValue("a");
    p.masks.clear();
    p.BeginEdit();
    p.BeginEdit();
    p.SetValue("b");
    p.SetCaption("c");
    // The inner EndEdit only lowers the nesting from 2 to 1, so it returns 0 and sends nothing.
    EXPECT_EQ(p.EndEdit(), 0);
    EXPECT_TRUE(p.masks.empty());
    EXPECT_EQ(p.EndEdit(), ParamChangeListener::VALUE | ParamChangeListener::CAPTION);
    // No batch is open any more. This call must not upset the nesting count, or the SetValue("d")
    // below might not be delivered at once.
    EXPECT_EQ(p.EndEdit(), 0);
    EXPECT_EQ(p.masks, std::vector<int>{ParamChangeListener::VALUE | ParamChangeListener::CAPTION});
    // A later change outside any batch is still delivered at once.
    p.SetValue("d");
    EXPECT_EQ(p.masks.back(), ParamChangeListener::VALUE);
}

TEST(Parameter, SetValueOnNullInsideBatchSendsAllOnce) {
    ParameterRecorder p;
    // The batch opens while the handle is still null, so its state has to carry over to the
    // payload that the first SetValue creates.
    p.BeginEdit();
    p.SetValue("x");
    EXPECT_TRUE(p.masks.empty());
    EXPECT_EQ(p.EndEdit(), ParamChangeListener::ALL);
    EXPECT_EQ(p.masks, std::vector<int>{ParamChangeListener::ALL});
    // The first value also becomes the old value, which is why the parameter does not count as
    // modified.
    EXPECT_EQ(p.OldValue(), "x");
    EXPECT_FALSE(p.Modified());
}

TEST(Parameter, SharedPayloadHandlesShareOneBatchAndNotification) {
    ParameterRecorder a;
    a.SetValue("1");
    ParameterRecorder b(a);
    a.masks.clear();
    b.SetCaption("cap");
    EXPECT_EQ(a.masks, std::vector<int>{ParamChangeListener::CAPTION});
    EXPECT_EQ(b.masks, std::vector<int>{ParamChangeListener::CAPTION});
    // Changes() is kept per handle: b made this edit, so only b records it, although both handles
    // were notified.
    EXPECT_EQ(b.Changes(), ParamChangeListener::CAPTION);
    EXPECT_EQ(a.Changes(), ParamChangeListener::ALL);  // from its own first SetValue only

    // Both handles in edit: the batch closes once, with both changes.
    a.masks.clear();
    b.masks.clear();
    a.BeginEdit();
    a.SetValue("2");
    b.BeginEdit();
    b.SetDescription("d");
    // The handles share one batch, and a still holds it open, so b's EndEdit returns 0 and its
    // description change waits for a.
    EXPECT_EQ(b.EndEdit(), 0);
    EXPECT_EQ(a.EndEdit(), ParamChangeListener::VALUE | ParamChangeListener::DESCRIPTION);
    EXPECT_EQ(b.masks, std::vector<int>{ParamChangeListener::VALUE | ParamChangeListener::DESCRIPTION});

    // A copy made inside a batch starts outside it and cannot close it.
    a.masks.clear();
    a.BeginEdit();
    {
        Parameter copy(a);
        EXPECT_EQ(copy.EndEdit(), 0);
    }
    // The copy has been destroyed by now. This write is still held back, so neither its EndEdit
    // nor its destructor closed a's batch.
    a.SetValue("3");
    EXPECT_TRUE(a.masks.empty());
    EXPECT_EQ(a.EndEdit(), ParamChangeListener::VALUE);
}

TEST(Parameter, BindingReportsTheDifferenceToEveryHandle) {
    ParameterRecorder source;
    source.SetValue("v");
    source.SetCaption("c");
    ParameterRecorder other;
    other.SetValue("v");
    source.masks.clear();
    // The mask is the difference between the old and the new payload: both values are "v" and only
    // the captions differ. The source hears it too, although its own content stays the same.
    EXPECT_EQ(other.StealFrom(source), ParamChangeListener::CAPTION);
    EXPECT_EQ(source.masks, std::vector<int>{ParamChangeListener::CAPTION});
    // Both handles already share the payload, so binding again finds no difference.
    EXPECT_EQ(other.StealFrom(source), 0);
    other.SetValue("w");
    EXPECT_EQ(source.Value(), "w");

    Parameter copyTarget("GLOBAL");
    // The target had no value before, so everything counts as changed; its own raw domain is kept.
    EXPECT_EQ(copyTarget.CopyFrom(source), ParamChangeListener::ALL);
    EXPECT_EQ(copyTarget.GetRawDomain(), "GLOBAL");
    copyTarget.SetValue("z");
    EXPECT_EQ(source.Value(), "w");  // a copy, not a share

    other.Clear();
    EXPECT_TRUE(other.IsNull());
    // A null handle ignores a caption, whereas SetValue would create a payload.
    other.SetCaption("ignored");
    EXPECT_EQ(other.Caption(), "");
}

TEST(Parameter, UpdateOldValueResetAndModified) {
    ParameterRecorder p;
    p.SetValue("a");
    p.SetValue("b");
    EXPECT_TRUE(p.Modified());
    // Changes accumulate: ALL from the first SetValue stays set until Reset or UpdateOldValue
    // clears it.
    EXPECT_EQ(p.Changes(), ParamChangeListener::ALL | ParamChangeListener::VALUE);
    p.Reset();
    EXPECT_EQ(p.Value(), "a");
    EXPECT_EQ(p.Changes(), 0);
    p.SetValue("c");
    p.masks.clear();
    p.UpdateOldValue();
    // "c" becomes the new reference value, so listeners hear OLD_VALUE alone and a later Reset
    // would no longer return to "a".
    EXPECT_EQ(p.masks, std::vector<int>{ParamChangeListener::OLD_VALUE});
    EXPECT_FALSE(p.Modified());
    EXPECT_EQ(p.Changes(), 0);
}

TEST(Parameter, InstanceCountFollowsPayloads) {
    // The counter covers the whole process, so the test compares with a starting count. Two
    // handles on one payload add 1, not 2.
    const int before = ParameterData::GetNumInstances();
    {
        Parameter a;
        a.SetValue("x");
        Parameter b(a);
        EXPECT_EQ(ParameterData::GetNumInstances(), before + 1);
    }
    EXPECT_EQ(ParameterData::GetNumInstances(), before);
}

// Handles come and go on some threads while others change the shared value:
// no handle may be called after its destruction (ASan/TSan builds check it).
TEST(Parameter, HandlesDestroyedWhileOthersNotify) {
    Parameter root;
    root.SetValue("0");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting; the factor 10000 keeps the writers' values distinct.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) root.SetValue(std::to_string(t * 10000 + i));
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                auto r = std::make_unique<ParameterRecorder>(root);
                r->BeginEdit();
                r->SetCaption("c");
                r.reset();  // destroyed inside its own batch
            }
        });
    }
    // The four writers end by themselves and are joined first. The others loop until stop is set,
    // so joining them before that would hang.
    for (int t = 0; t < 4; ++t) threads[t].join();
    stop = true;
    for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
    // Batches left open by destroyed handles were closed.
    ParameterRecorder last(root);
    // The new handle began listening after all threads were joined, so it hears just this write. A
    // batch still left open would hold the notification back and leave the count at 0.
    root.SetValue("end");
    EXPECT_EQ(last.calls.load(), 1);
}

}  // namespace
