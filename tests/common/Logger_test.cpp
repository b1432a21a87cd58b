/*
 * Pins what a caller of the logger can observe: console text, cached history, output handlers,
 * category filters and component ids. The logger's state belongs to the whole process, so the
 * fixture empties the history before each of its tests and puts changed settings back afterwards.
 * The category's filter decides only about the console; history and handlers also get what it
 * holds back. The macro stands in front of all that and drops a call by the category's
 * compile-time level before its arguments are evaluated.
 */
#include "common/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/LoggingComponent.h"

namespace {

using logs::EVerbosity;
using logs::LogApp;
using logs::Logger;

// A category of the tests, registered before main like the program's own.
class TestCategory : public logs::LogCategory {
public:
    TestCategory(std::string name, EVerbosity level, EVerbosity compileTime)
        : LogCategory(std::move(name), level), mCompileTime(compileTime) {
        // Runs after mCompileTime is set, so the registry gets a complete category. ListCategories
        // hands back this very address, hence a category must outlive its use by the logger.
        Logger::RegisterCategory(*this);
    }
    EVerbosity CompileTimeVerbosity() const override { return mCompileTime; }

private:
    EVerbosity mCompileTime;
};

TestCategory gQuiet("quiet", EVerbosity::Error, EVerbosity::Warning);
// Two categories under one name: only the first (in construction order) counts.
TestCategory gDupFirst("dup", EVerbosity::Error, EVerbosity::VeryVerbose);
TestCategory gDupSecond("dup", EVerbosity::Error, EVerbosity::VeryVerbose);

// Restores the process-wide settings the tests change.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Size 0 empties the history and 100 starts it again with nothing in it; the other way
        // round caching would be left off.
        Logger::SetCachedHistorySize(0);
        Logger::SetCachedHistorySize(100);
    }
    void TearDown() override {
        Logger::SetCachedHistorySize(Logger::kDefaultHistorySize);
        Logger::SetVerbosity("app", EVerbosity::Normal);
        // Handlers set in the tests capture locals by reference, and those are gone once the test
        // body returns; a later message must not reach them.
        Logger::Output = nullptr;
        gQuiet.Output = nullptr;
    }

    static std::vector<logs::LogEntry> History() {
        std::vector<logs::LogEntry> history;
        Logger::GetHistory(history);
        return history;
    }
};

TEST_F(LoggerTest, ConsoleLineHasTimePrefixAndTextAndHidesDebug) {
    testing::internal::CaptureStdout();
    LOGS_LOG(LogApp, Normal, "plain %d", 1);
    LOGS_LOG(LogApp, Important, "loud %s", "two");
    LOGS_LOG(LogApp, Debug, "hidden %d", 3);
    const std::string out = testing::internal::GetCapturedStdout();

    // "<Www Mmm dd hh:mm:ss yyyy>: app: : plain 1" and the level after a bar.
    EXPECT_NE(out.find(": app: : plain 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": app | Important: : loud two\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), 24u + std::string(": app: : plain 1").size()) << out;

    const auto history = History();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2].Message, "hidden 3");
    EXPECT_EQ(history[2].Verbosity, EVerbosity::Debug);
    EXPECT_EQ(&history[2].Category, &LogApp);
    EXPECT_GT(history[2].Time, 0u);
}

TEST_F(LoggerTest, SetVerbosityPassesOnlyThatLevelAndMoreSevere) {
    Logger::SetVerbosity("app", EVerbosity::Warning);
    for (int level = 0; level <= 8; ++level) {
        const auto verbosity = static_cast<EVerbosity>(level);
        testing::internal::CaptureStdout();
        Logger::Log(LogApp, verbosity, "level %d", level);
        const bool shown = !testing::internal::GetCapturedStdout().empty();
        EXPECT_EQ(shown, level <= 2) << logs::ToString(verbosity);
    }
}

TEST_F(LoggerTest, ADuplicateNameLeavesTheFirstCategoryRegistered) {
    Logger::SetVerbosity("dup", EVerbosity::Warning);
    // Bit n stands for level n: up to Warning is 0x1 + 0x2 + 0x4 = 0x7. The second category keeps
    // the 0x3 of its construction, as the name leads only to the first.
    EXPECT_EQ(gDupFirst.DefaultFilter.Filter, 0x7);
    EXPECT_EQ(gDupSecond.DefaultFilter.Filter, 0x3);
    // TearDown does not restore this category, so the test does it.
    Logger::SetVerbosity("dup", EVerbosity::Error);

    std::vector<logs::LogCategory*> categories;
    Logger::ListCategories(categories);
    // The list comes sorted by name, not by registration, since gQuiet was constructed before
    // gDupFirst. A further category registered in this program would need its place here.
    const std::vector<logs::LogCategory*> expected{&LogApp, &gDupFirst, &gQuiet};
    EXPECT_EQ(categories, expected);
    EXPECT_TRUE(Logger::CategoryExists("quiet"));
    EXPECT_FALSE(Logger::CategoryExists("dvclient"));
}

TEST_F(LoggerTest, LongTextIsCutAndEmptyTextDropped) {
    Logger::Output = [](const logs::LogEntry&) {};
    const std::string longText(5000, 'x');
    Logger::Log(LogApp, EVerbosity::Info, "%s", longText.c_str());
    Logger::Log(LogApp, EVerbosity::Info, "%s", "");
    Logger::Log(LogApp, EVerbosity::Info, nullptr);
    const auto history = History();
    // Three calls leave one entry: the long text is cut to 4095 characters, and neither an empty
    // result nor a null format is kept.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Message, std::string(4095, 'x'));
}

TEST_F(LoggerTest, HistoryKeepsTheNewestAndZeroStopsIt) {
    Logger::Output = [](const logs::LogEntry&) {};
    for (int i = 0; i < 120; ++i) Logger::Log(LogApp, EVerbosity::Info, "m%d", i);
    // Of m0 to m119 the newest 100 stay, m20 to m119; shrinking to 10 then drops from the old end.
    EXPECT_EQ(History().size(), 100u);

    Logger::SetCachedHistorySize(10);
    auto history = History();
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front().Message, "m110");
    EXPECT_EQ(history.back().Message, "m119");

    Logger::SetCachedHistorySize(0);
    Logger::Log(LogApp, EVerbosity::Info, "after");
    EXPECT_TRUE(History().empty());
}

// A category's own handler takes the entry instead of the global one, so "to own" does not show up
// in global; the LogApp entry goes to Logger::Output.
TEST_F(LoggerTest, OutputHandlersTakeEveryEntryCategoryFirst) {
    std::vector<std::string> global, own;
    Logger::Output = [&](const logs::LogEntry& e) { global.push_back(e.Message); };
    gQuiet.Output = [&](const logs::LogEntry& e) { own.push_back(e.Message); };
    testing::internal::CaptureStdout();
    // Suppressed on the console by the filter (Error and more severe), yet
    // handed to the category's own output.
    Logger::Log(gQuiet, EVerbosity::Info, "to own");
    Logger::Log(LogApp, EVerbosity::Debug, "to global");
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(own, std::vector<std::string>{"to own"});
    EXPECT_EQ(global, std::vector<std::string>{"to global"});
}

TEST_F(LoggerTest, CallerSkipsLevelsAboveCompileTimeVerbosity) {
    gQuiet.Output = [](const logs::LogEntry&) {};
    int built = 0;
    auto arg = [&] { return ++built; };
    LOGS_LOG(gQuiet, Warning, "%d", arg());
    LOGS_LOG(gQuiet, Info, "%d", arg());
    // The Warning call evaluates its argument although the console filter holds the line back;
    // Info lies above the compile-time limit, so arg() is not called.
    EXPECT_EQ(built, 1);
}

TEST(LogVerbosityFilter, MasksAndListMeaning) {
    using logs::LogVerbosityFilter;
    EXPECT_EQ(LogVerbosityFilter::MoreSevere_Inclusive(EVerbosity::Normal), 0x3F);
    EXPECT_EQ(LogVerbosityFilter::MoreSevere_Inclusive(EVerbosity::Critical), 0x1);
    // Plain mask: listed levels pass.
    LogVerbosityFilter pass(EVerbosity::Error, false);
    EXPECT_FALSE(pass.IsSupressed(EVerbosity::Error));
    EXPECT_TRUE(pass.IsSupressed(EVerbosity::Critical));
    // Whitelist flag: listed levels are held back.
    LogVerbosityFilter hold(0x3, true);
    EXPECT_TRUE(hold.IsSupressed(EVerbosity::Critical));
    EXPECT_FALSE(hold.IsSupressed(EVerbosity::Warning));
    // Assigning a level sets that level's bit alone, 1 << 2 = 0x4, without the more severe ones.
    hold = EVerbosity::Warning;
    EXPECT_EQ(hold.Filter, 0x4);
    EXPECT_STREQ(logs::ToString(EVerbosity::VeryVerbose), "VeryVerbose");
    EXPECT_LT(EVerbosity::Warning, EVerbosity::Debug);
}

class Component : public logs::LoggingComponent {
public:
    const logs::LogCategory& GetLogCategory() const override { return gQuiet; }
};

// Ids must not be derived from the number of live components: with first gone, that count would
// give third the id second still holds, and FindComponent could return the wrong object.
TEST_F(LoggerTest, ComponentIdsStayUniqueAfterUnregistering) {
    std::vector<logs::LogEntry> seen;
    gQuiet.Output = [&](const logs::LogEntry& e) { seen.push_back(e); };
    auto first = std::make_unique<Component>();
    auto second = std::make_unique<Component>();
    const uint32_t secondId = second->LoggingID();
    first.reset();
    Component third;
    EXPECT_NE(third.LoggingID(), secondId);
    EXPECT_EQ(Logger::FindComponent(secondId), second.get());
    EXPECT_EQ(Logger::FindComponent(third.LoggingID()), &third);
    second.reset();
    EXPECT_EQ(Logger::FindComponent(secondId), nullptr);
    EXPECT_EQ(Logger::FindComponent(third.LoggingID()), &third);

    third.LogComponentName = "wheel";
    third.LogPrefix = [] { return std::string("[w1] "); };
    third.Log(EVerbosity::Warning, "lost %d", 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Message, "[w1] lost 2");
    EXPECT_EQ(seen[0].OwnerID, third.LoggingID());
    EXPECT_EQ(seen[0].ComponentName, "wheel");
}

TEST_F(LoggerTest, EveryThreadsMessagesReachTheHistory) {
    constexpr int kThreads = 8, kEach = 100;
    Logger::SetCachedHistorySize(kThreads * kEach);
    std::atomic<int> delivered{0};
    Logger::Output = [&](const logs::LogEntry&) { ++delivered; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) Logger::Log(LogApp, EVerbosity::Info, "%d:%d", t, i);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(delivered.load(), kThreads * kEach);
    const auto history = History();
    ASSERT_EQ(history.size(), static_cast<std::size_t>(kThreads * kEach));
    // Each thread's messages keep their order.
    std::vector<int> next(kThreads, 0);
    for (const auto& entry : history) {
        int t = -1, i = -1;
        // Stops the test on a line that does not parse, because t could still be -1 and index next
        // out of range.
        ASSERT_EQ(std::sscanf(entry.Message.c_str(), "%d:%d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}

}  // namespace
