// One command's attempts, whether anybody waits for its reply, and that a
// waiting caller is never held up by an attempt under way; with executors of
// the test's own (no network).

#include "dvclient/TRpcCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/WaitFor.h"

using dvclientdrv::TRpcCommand;
using dvclientdrv::TRpcValue;

namespace {

// An executor that answers with the next of results (the last one repeats)
// and counts its calls.
TRpcCommand::TOnExecute Scripted(std::vector<int> results, int& calls) {
    return [results, &calls](dvclientdrv::TXmlRpcClient*, const std::string&, const TRpcValue&, TRpcValue* out,
                             double) {
        const int result = results[std::min<std::size_t>(calls, results.size() - 1)];
        ++calls;
        if (result == 0) *out = TRpcValue(TRpcValue::Array{TRpcValue(7)});
        return result;
    };
}

}  // namespace

TEST(RpcCommand, AttemptOutcomesAndWhetherAnybodyWaits) {
    struct Case {
        std::vector<int> results;
        bool deleteAfterExecute;
        std::vector<int> returns;  // of each Execute until the command ended
        bool executed, failed;
    };
    const Case cases[] = {
        {{0}, false, {0}, true, false},
        {{0}, true, {1}, true, false},
        {{-2, -2, 0}, false, {-2, -2, 0}, true, false},
        {{-2}, false, {-2, -2, -2, -2, 0}, false, true},
        {{-2}, true, {-2, -2, -2, -2, 2}, false, true},
    };
    for (const Case& c : cases) {
        int calls = 0;
        TRpcCommand command;
        command.SetProcedureName("X");
        command.SetOnExecute(Scripted(c.results, calls));
        command.SetDeleteAfterExecute(c.deleteAfterExecute);
        std::vector<int> returns;
        for (int result = -1; result < 0;) returns.push_back(result = command.Execute(nullptr));
        EXPECT_EQ(returns, c.returns);
        EXPECT_EQ(calls, static_cast<int>(c.returns.size()));
        EXPECT_EQ(command.WasExecuted(), c.executed);
        EXPECT_EQ(command.IsFault(), c.failed);
    }
}

TEST(RpcCommand, NoExecutorIsAFailedAttemptAndFailedKeepsTheTarget) {
    TRpcCommand command;
    command.SetOnExecute(nullptr);
    EXPECT_EQ(command.Execute(nullptr), -1);
    int calls = 0;
    command.SetOnExecute(Scripted({-2}, calls));
    while (!command.IsFault()) command.Execute(nullptr);
    TRpcValue target("kept");
    EXPECT_EQ(command.GetResult(&target), -1);
    EXPECT_EQ(target, TRpcValue("kept"));
    // The default executor refuses a call it cannot make.
    TRpcValue out;
    EXPECT_EQ(TRpcCommand::_DefaultOnExecute(nullptr, "X", TRpcValue(), &out, 1.0), -1);
}

TEST(RpcCommand, GiveUpLeavesTheReplyUnreadAndTellsAFinishedCommand) {
    int calls = 0;
    TRpcCommand open;
    open.SetOnExecute(Scripted({0}, calls));
    EXPECT_FALSE(open.GiveUp());
    EXPECT_TRUE(open.GetDeleteAfterExecute());
    EXPECT_EQ(open.Execute(nullptr), 1);  // nobody waits

    TRpcCommand executed;
    executed.SetOnExecute(Scripted({0}, calls));
    executed.Execute(nullptr);
    EXPECT_TRUE(executed.GiveUp());

    TRpcCommand failed;
    failed.SetOnExecute(Scripted({-2}, calls));
    while (!failed.IsFault()) failed.Execute(nullptr);
    EXPECT_TRUE(failed.GiveUp());
}

TEST(RpcCommand, FlagsAnswerAtOnceWhileAnAttemptIsUnderWay) {
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> started{false};
    auto command = std::make_shared<TRpcCommand>();
    command->SetOnExecute([&](dvclientdrv::TXmlRpcClient*, const std::string&, const TRpcValue&, TRpcValue* out,
                              double) {
        started = true;
        std::lock_guard<std::mutex> wait(gate);  // the reply comes when the test says
        *out = TRpcValue(1);
        return 0;
    });
    // The client thread's own reference, as the queue gives it.
    std::thread attempt([queued = command] { EXPECT_EQ(queued->Execute(nullptr), 1); });  // given up meanwhile
    ASSERT_TRUE(velk_test::WaitFor([&] { return started.load(); }, std::chrono::seconds(5)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(command->WasExecuted());
    EXPECT_FALSE(command->IsFault());
    EXPECT_FALSE(command->GiveUp());
    EXPECT_LT(std::chrono::steady_clock::now() - before, velk_test::Scaled(std::chrono::milliseconds(500)));
    std::weak_ptr<TRpcCommand> watch = command;
    command.reset();  // the caller leaves; the attempt keeps the command alive
    held.unlock();
    attempt.join();
    EXPECT_TRUE(watch.expired());
}
