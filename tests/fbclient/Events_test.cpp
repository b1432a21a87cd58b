#include "fbclient/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::SharedTestDatabase;

struct Fired {
    std::string name;
    int count;
    bool operator==(const Fired&) const = default;
};

class FbEvents : public ::testing::Test {
protected:
    void SetUp() override {
        listener = SharedTestDatabase().Connect();
        poster = SharedTestDatabase().Connect();
        events = std::make_unique<fb::Events>(listener);
    }
    fb::Events::Handler Record() {
        return [this](const std::string& name, int count) { fired.push_back({name, count}); };
    }
    // Posts the names in one transaction and commits.
    void Post(const std::vector<std::string>& names) {
        auto tr = std::make_shared<fb::Transaction>(poster);
        tr->Start();
        fb::Statement st(poster, tr);
        st.Prepare("EXECUTE BLOCK (NAME VARCHAR(127) = ?) AS BEGIN POST_EVENT NAME; END");
        for (const std::string& n : names) {
            st.Set(1, n);
            st.Execute();
        }
        tr->Commit();
    }
    // Dispatches until `n` deliveries were recorded (or a generous deadline).
    void DispatchUntil(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fired.size() < n && std::chrono::steady_clock::now() < deadline) {
            events->Dispatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    fb::DatabasePtr listener, poster;
    std::unique_ptr<fb::Events> events;
    std::vector<Fired> fired;
};

TEST_F(FbEvents, CommittedPostsReachTheOtherConnectionWithTheirCount) {
    EXPECT_TRUE(events->Add("EV_A", Record()));
    EXPECT_FALSE(events->Add("EV_A", Record()));
    EXPECT_TRUE(events->Add("EV_B", Record()));
    EXPECT_EQ((std::vector<std::string>{"EV_A", "EV_B"}), events->List());

    Post({"EV_A", "EV_A"});
    DispatchUntil(1);
    Post({"EV_B"});
    DispatchUntil(2);
    Post({"EV_A"});
    DispatchUntil(3);
    // The first answer after each queuing carried the initial counts and
    // was not delivered: exactly the three firings arrived.
    EXPECT_EQ((std::vector<Fired>{{"EV_A", 2}, {"EV_B", 1}, {"EV_A", 1}}), fired);
}

TEST_F(FbEvents, UncommittedAndDroppedEventsAreNotDelivered) {
    events->Add("EV_KEEP", Record());
    events->Add("EV_DROP", Record());
    events->Drop("EV_DROP");
    {
        auto tr = std::make_shared<fb::Transaction>(poster);
        tr->Start();
        fb::Statement st(poster, tr);
        st.Execute("EXECUTE BLOCK AS BEGIN POST_EVENT 'EV_KEEP'; END");
        tr->Rollback();
    }
    Post({"EV_DROP"});
    Post({"EV_KEEP"});
    DispatchUntil(1);
    EXPECT_EQ((std::vector<Fired>{{"EV_KEEP", 1}}), fired);
}

// Posts from another connection while the channel keeps adding and dropping
// names (each a new request) and other connections keep the server busy:
// every post arrives, with the count of its transaction, none twice.
TEST_F(FbEvents, EveryPostArrivesWhileNamesComeAndGoUnderLoad) {
    int delivered = 0;
    events->Add("EV_LOAD", [&](const std::string&, int count) { delivered += count; });

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&stop] {
            auto db = SharedTestDatabase().Connect();
            while (!stop) {
                auto tr = std::make_shared<fb::Transaction>(db);
                tr->Start();
                fb::Statement st(db, tr);
                st.Execute("SELECT COUNT(*) FROM RDB$RELATIONS A CROSS JOIN RDB$DATABASE");
                st.Fetch();
                tr->Commit();
            }
        });
    constexpr int kPosts = 200;
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        // Transactions of one, two and three posts: 200 in all.
        for (int sent = 0, n = 1; sent < kPosts; sent += n, n = n % 3 + 1)
            Post(std::vector<std::string>(std::min(n, kPosts - sent), "EV_LOAD"));
        posted = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; (!posted || delivered < kPosts) && std::chrono::steady_clock::now() < deadline; ++round) {
        const std::string churn = "EV_CHURN_" + std::to_string(round % 5);
        events->Add(churn, nullptr);
        events->Dispatch();
        events->Drop(churn);
        events->Dispatch();
    }
    poster.join();
    stop = true;
    for (std::thread& t : load) t.join();
    // Anything still on its way would show as more than 200.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    events->Dispatch();
    EXPECT_EQ(kPosts, delivered);
}

// The answer came, then the connection went: queuing again fails, but the
// firing the answer carried still reaches its handler.
TEST_F(FbEvents, AFailedRequeueStillDeliversWhatItTook) {
    events->Add("EV_LAST", Record());
    auto tr = std::make_shared<fb::Transaction>(listener);
    tr->Start();
    fb::Statement st(listener, tr);
    st.Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    ASSERT_TRUE(st.Fetch());
    const int64_t me = st.GetInt64(1);
    tr->Commit();
    Post({"EV_LAST", "EV_LAST"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answer is on its way
    SharedTestDatabase().KillAttachment(me);
    EXPECT_THROW(events->Dispatch(), fb::SQLException);
    EXPECT_EQ((std::vector<Fired>{{"EV_LAST", 2}}), fired);
}

}  // namespace
