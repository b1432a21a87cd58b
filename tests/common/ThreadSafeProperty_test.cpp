#include "common/ThreadSafeProperty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Starts a thread that takes the lock, and reports whether it got it.
class Contender {
public:
    explicit Contender(const ILockable& lockable)
        : mThread([this, &lockable] {
              lockable.Lock();
              mAcquired = true;
              lockable.Unlock();
          }) {}
    ~Contender() { mThread.join(); }
    bool acquired() const { return mAcquired; }

private:
    std::atomic<bool> mAcquired{false};
    std::thread mThread;
};

TEST(ThreadSafeProperty, ReadsAndAssignsOnTheThreadThatHoldsTheLock) {
    ThreadSafeProperty<int> prop(1);
    ScopedLock outer(prop);
    prop = 2;  // recursive: returns at once
    EXPECT_EQ(prop.getCopy(), 2);
    EXPECT_EQ(static_cast<int>(prop), 2);
}

TEST(ThreadSafeProperty, DefaultValueIsValueInitialised) {
    ThreadSafeProperty<int> i;
    ThreadSafeProperty<int*> p;
    ThreadSafeProperty<std::string> s;
    EXPECT_EQ(i.getCopy(), 0);
    EXPECT_EQ(p.getCopy(), nullptr);
    EXPECT_TRUE(s.getCopy().empty());
}

TEST(ScopedLock, NullHoldsNothing) {
    ScopedLock empty;
    ScopedLock fromNull(static_cast<const ILockable*>(nullptr));
    EXPECT_FALSE(empty.Expired());
    EXPECT_FALSE(fromNull.Expired());
    fromNull.Release();  // nothing to unlock
}

TEST(ScopedLock, CopiesMustAllBeReleasedBeforeAnotherThreadLocks) {
    ILockable lockable;
    auto holder = std::make_unique<ScopedLock>(lockable);
    auto copy = std::make_unique<ScopedLock>(*holder);
    EXPECT_TRUE(holder->Expired());
    EXPECT_TRUE(copy->Expired());

    Contender other(lockable);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(other.acquired());

    holder->Release();
    holder->Release();  // a second release does nothing
    EXPECT_FALSE(holder->Expired());
    holder.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(other.acquired()) << "the copy still holds one count";

    copy.reset();
    for (int i = 0; i < 200 && !other.acquired(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(other.acquired());
}

TEST(ILockable, SafeAccessReleasesWhenTheFunctionThrows) {
    ILockable lockable;
    EXPECT_THROW(lockable.SafeAccess([] { throw 1; }), int);
    Contender other(lockable);  // would hang if the lock had leaked
}

// Several threads assign whole values and read copies; every copy must be one
// of the assigned values, never a mix. Containers are worked on in place under
// a scoped lock. Run under --tsan to show there is no race.
TEST(ThreadSafeProperty, ConcurrentWholeValueAccess) {
    struct Pair {
        int a = 0;
        int b = 0;
    };
    ThreadSafeProperty<Pair> pair;
    ThreadSafeProperty<std::map<int, int>> counts;
    std::atomic<bool> torn{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                pair = Pair{t * 100000 + i, t * 100000 + i};
                Pair copy = pair.getCopy();
                if (copy.a != copy.b) torn = true;
                ScopedLock lock(counts);
                ++(*&counts)[t];
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_FALSE(torn);
    ScopedLock lock(counts);
    ASSERT_EQ(counts->size(), 4u);
    for (const auto& [t, n] : *&counts) EXPECT_EQ(n, 2000) << "thread " << t;
}

TEST(ThreadSafeProperty, CopyingBetweenPropertiesInBothDirectionsDoesNotDeadlock) {
    ThreadSafeProperty<std::string> left(std::string("left"));
    ThreadSafeProperty<std::string> right(std::string("right"));
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i) left.copyFrom(right);
    });
    std::thread b([&] {
        for (int i = 0; i < 2000; ++i) right.copyFrom(left);
    });
    a.join();
    b.join();
    std::string out;
    left.copyInto(out);
    EXPECT_EQ(out, right.getCopy());
}

}  // namespace
