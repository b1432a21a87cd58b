/*
 * Tests the parameter cache against a scripted store that records what it is asked. A parameter
 * lives at one of three addresses, the client's own ID, its group or "GLOBAL", and a read searches
 * the cache, the store or both as its bit set says. Writes change the cached entry at once and
 * wait in a queue until Poll hands them to the store as one batch. The client ID has to be set
 * before own and group addresses exist, which is why the fixture sets it first and some tests
 * start without it. Later tests cover retired entries, listeners, restrictions, masking and
 * concurrent use.
 */
#include "velk-sdl2/TParamMan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "velk-sdl2/TActionMan.h"
#include "velk-sdl2/TahCallback.h"

using velk_sdl2::pVoidParam;
using velk_sdl2::TAppParam;
using velk_sdl2::TParamMan;

namespace {

// A store scripted as address -> name -> value. A read resolves to the less
// specific domains itself (own, group, "GLOBAL") like the real one, and every
// call is recorded.
class FakeStore : public TParamMan {
public:
    // Scripts a row without touching the cache, so a test sees the value only once something makes
    // the cache ask the store. The lock is needed because store calls may come from several
    // threads.
    void Put(const std::string& address, const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex);
        rows[address][name] = value;
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // asking.
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }

    // Answers from the most specific row that has the name. The result carries the address that
    // answered, not the one asked: with a row only at "GLOBAL", a request for "G_7" returns a
    // parameter of domain "GLOBAL", and the cache can tell where the value came from.
    Parameter OnRequestValue(const std::string& address, const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the outage check, so failed attempts show up in Asked() too.
        asked.push_back(address);
        // An outage is thrown, while a missing row is an empty Parameter. The two must stay
        // distinct: a miss lets a default be stored, an outage must not.
        if (unavailable) throw velk_sdl2::TParamStoreUnavailable("down");
        std::vector<std::string> chain{address};
        if (address != GetGlobalDomain()) {
            // "G_7" gives the chain G_7, G, GLOBAL. An address without an underscore is its own
            // group, so adding the group would only search the same row twice.
            if (address.find('_') != std::string::npos) chain.push_back(GroupDomainOf(address, ""));
            chain.push_back(GetGlobalDomain());
        }
        for (const std::string& at : chain) {
            // The index operator adds an empty map for an unknown address, which keeps the find
            // and the end() below on the same map.
            auto row = rows[at].find(name);
            if (row == rows[at].end()) continue;
            Parameter found(at);
            found.SetValue(row->second);
            return found;
        }
        return Parameter();
    }
    // Keeps one list per call, so the size of handedOver counts batches and not parameters.
    void OnStoreValues(const ParamListType& params) override {
        std::lock_guard<std::mutex> lock(mutex);
        handedOver.push_back(params);
    }
    int OnStoreValue(TAppParam*, int) override { return 0; }
    // Keeps the name rather than the pointer, since the entry is emptied when it is retired.
    void OnDeleteValue(const TAppParam* param) override {
        std::lock_guard<std::mutex> lock(mutex);
        deleted.push_back(param->Name());
    }

    std::mutex mutex;
    // Atomic because a test switches it while the mutex is not held; when set, each read throws.
    std::atomic<bool> unavailable{false};
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::vector<std::string> asked;
    std::vector<ParamListType> handedOver;
    std::vector<std::string> deleted;
};

// Gives every test a fresh store whose client is "G_7", so the own address is "G_7" and the group
// address "G".
class TParamManTest : public testing::Test {
protected:
    void SetUp() override { store.UpdateClientID("G_7", ""); }

    // Runs fn with standard output captured; returns the output.
    template <typename F>
    static std::string Printed(F&& fn) {
        // The capture is process wide and cannot be nested, so fn must not call Printed itself.
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    FakeStore store;
};

// One row of the read set table. The set is a sum of bits: 1 the cache, 2 global, 4 the group, 8
// the client's own address. So 13 is 8 + 4 + 1: cache first, own address, then group.
struct ReadCase {
    int readSet;
    const char* primeAt;     // the last cache address searched
    bool cacheFirst;         // a cache hit answers without the store
    const char* storeAt;     // "" when the store is never asked
};

// Checks two rules for each set: the store is asked once, at the most specific address in the set,
// because it resolves to the less specific ones itself; and the cache is searched down to the
// least specific one. Set 14 (8 + 4 + 2) asks at "G_7" and finds an entry cached at "GLOBAL".
TEST_F(TParamManTest, ReadSetsSearchTheCacheAndAskTheStoreAtOneAddress) {
    const ReadCase cases[] = {
        {1, "G_7", true, ""},          {2, "GLOBAL", false, "GLOBAL"}, {3, "GLOBAL", true, "GLOBAL"},
        {4, "G", false, "G"},          {5, "G", true, "G"},            {6, "GLOBAL", false, "G"},
        {7, "GLOBAL", true, "G"},      {8, "G_7", false, "G_7"},       {9, "G_7", true, "G_7"},
        {12, "G", false, "G_7"},       {13, "G", true, "G_7"},         {14, "GLOBAL", false, "G_7"},
        {15, "GLOBAL", true, "G_7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("read set " + std::to_string(c.readSet));
        // Each case has its own name, as the entries cached by earlier cases stay in the shared
        // store.
        const std::string name = "N" + std::to_string(c.readSet);
        // Missing everywhere: one store call at the one address, or none.
        store.asked.clear();
        // A miss returns the shared sentinel and not null, and prints a message only if the store
        // was asked; set 1 stays silent.
        std::string out = Printed([&] { EXPECT_EQ(store.GetParam(name, c.readSet), pVoidParam); });
        const std::vector<std::string> expected =
            *c.storeAt ? std::vector<std::string>{c.storeAt} : std::vector<std::string>{};
        EXPECT_EQ(store.Asked(), expected);
        EXPECT_EQ(out, *c.storeAt ? "PARAM: No parameter named '" + name + "' for ID '" + c.storeAt + "' exists!\n"
                                  : "");
        // Cached at the last address the search looks at.
        store.SetExactParam(c.primeAt, name, "cached", true);
        store.asked.clear();
        TAppParam* got = nullptr;
        Printed([&] { got = store.GetParam(name, c.readSet); });
        // Without bit 1 the store is asked although an entry is cached.
        EXPECT_EQ(store.Asked().empty(), c.cacheFirst);
        if (c.cacheFirst) {
            // Compares the value and not the address of the entry, since a hit at the group or
            // "GLOBAL" may come back as a new own entry bound to it.
            EXPECT_EQ(got->Value(), "cached");
        }
    }
    // Nothing to search: the sentinel, no store call, no message.
    store.asked.clear();
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(store.GetParam("", 15), pVoidParam);
                  EXPECT_EQ(store.GetParam("X", 0), pVoidParam);
              }),
              "");
    EXPECT_TRUE(store.Asked().empty());
}

// Set 13 finds nothing at "G_7" and a hit at "G". The caller still gets an entry of its own domain
// that takes its value from the group's, so the cache grows from one entry to two, and a second
// read returns that same own entry.
TEST_F(TParamManTest, AGroupHitCreatesTheOwnEntryBoundToIt) {
    store.SetExactParam("G", "P", "g", true);
    TAppParam* got = store.GetParam("P", 13);
    EXPECT_EQ(got->GetRawDomain(), "G_7");
    EXPECT_EQ(got->Value(), "g");
    EXPECT_EQ(got->GetSourceRawDomain(), "G");
    EXPECT_EQ(store.GetParam("P", 13), got);
    EXPECT_EQ(store.TEST_CacheSize(), 2u);
}

// The store is asked for "G_7" and answers from "GLOBAL". The cache then holds entries for "G_7",
// "G" and "GLOBAL" on one shared value, so a write through any of them has to show in the others.
TEST_F(TParamManTest, GlobalOnlyValueReadForTheClientMakesThreeSharingEntries) {
    store.Put("GLOBAL", "V", "1");
    TAppParam* own = store.GetOrSetParam("V", "default", "c", "d", velk_sdl2::PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP);
    EXPECT_EQ(own->GetRawDomain(), "G_7");
    EXPECT_EQ(own->Value(), "1");
    EXPECT_EQ(store.TEST_CacheSize(), 3u);
    // The bit picks the address derived from "G_7": 4 means "G", 2 means "GLOBAL".
    TAppParam* group = store.GetExactParamFromCache("G_7", "V", 4, false);
    TAppParam* global = store.GetExactParamFromCache("G_7", "V", 2, false);
    ASSERT_NE(group, pVoidParam);
    ASSERT_NE(global, pVoidParam);
    group->SetValue("2");
    EXPECT_EQ(own->Value(), "2");
    EXPECT_EQ(global->Value(), "2");
    EXPECT_EQ(store.TEST_StoreQueueSize(), 0u);  // found, so no default written
}

// A default is written only when nothing was found. It is cached at once, marked with the save
// location of the mode, and queued.
TEST_F(TParamManTest, GetOrSetWritesTheDefaultOnceAndQueuesIt) {
    TAppParam* p = nullptr;
    Printed([&] { p = store.GetOrSetParam("M", "5", "cap", "desc", velk_sdl2::PARAM_READ_MINE_WRITE_MINE); });
    EXPECT_EQ(p->GetRawDomain(), "G_7");
    EXPECT_EQ(p->Value(), "5");
    EXPECT_EQ(p->Caption(), "cap");
    EXPECT_EQ(p->GetPreferedSaveLocation(), PARAM_MINE);
    EXPECT_EQ(store.Poll(), 0);
    // An empty queue makes no store call, so the second Poll adds no batch.
    EXPECT_EQ(store.Poll(), 0);
    ASSERT_EQ(store.handedOver.size(), 1u);
    EXPECT_EQ(store.handedOver[0], TParamMan::ParamListType{p});

    store.asked.clear();
    // The cached entry wins over the new default "6", and the store is not asked again.
    EXPECT_EQ(store.GetOrSetParam("M", "6", "cap", "desc", velk_sdl2::PARAM_READ_MINE_WRITE_MINE), p);
    EXPECT_TRUE(store.Asked().empty());
    EXPECT_EQ(p->Value(), "5");

    // The template front end writes numbers in the "C" locale.
    EXPECT_EQ(store.SetParam("I", 42, PARAM_CACHE)->Value(), "42");
    // A null string is refused with a null pointer, not with the sentinel that a missed read
    // returns.
    EXPECT_EQ(store.SetParam("S", static_cast<const char*>(nullptr), PARAM_CACHE), nullptr);
}

// A mode must be able to read back what it writes. Reading the group (4) while writing the own
// address would hide the written value, and so would reading own (9) while writing global. Both
// are refused before an entry is made, hence the empty cache at the end.
TEST_F(TParamManTest, ContradictoryGetOrSetModesAreLoggedAndRefused) {
    LogCapture log;
    Printed([&] {
        EXPECT_EQ(store.GetOrSetParam("W", "1", "", "", static_cast<velk_sdl2::ParameterReadWriteMode>(4 | 128)),
                  pVoidParam);
        EXPECT_EQ(store.GetOrSetParam("W", "1", "", "", static_cast<velk_sdl2::ParameterReadWriteMode>(9 | 32)),
                  pVoidParam);
    });
    EXPECT_EQ(log.Count("PARAMS ERROR: Weird GetOrSet for param 'W'-> writing mine but reading something else"), 1);
    EXPECT_EQ(log.Count("PARAMS ERROR: Weird GetOrSet for param 'W'-> reading only mine but writing global"), 1);
    EXPECT_EQ(store.TEST_CacheSize(), 0u);
}

// The queue does not merge: writing the same value twice queues the same entry twice, and one Poll
// delivers both in a single batch. A cache-only write never enters the queue.
TEST_F(TParamManTest, SetParamQueuesEveryWriteButCacheOnly) {
    store.SetParam("C", "1", PARAM_CACHE);
    EXPECT_EQ(store.TEST_StoreQueueSize(), 0u);
    TAppParam* g = store.SetParam("G", "1", PARAM_GLOBAL);
    store.SetParam("G", "1", PARAM_GLOBAL);
    EXPECT_EQ(g->GetRawDomain(), "GLOBAL");
    EXPECT_EQ(g->GetPreferedSaveLocation(), PARAM_GLOBAL);
    store.Poll();
    ASSERT_EQ(store.handedOver.size(), 1u);
    EXPECT_EQ(store.handedOver[0], (TParamMan::ParamListType{g, g}));
}

// Entries made without a client ID sit at the empty address. Setting the ID replaces each by a new
// entry at the new address, while the old object is emptied but kept, because callers may still
// hold its pointer. Value, listeners and a pending write all have to follow to the new entry.
TEST_F(TParamManTest, ClientIdChangeMovesEntriesAndKeepsOldPointersValid) {
    FakeStore fresh;  // client ID still empty
    TAppParam* early = fresh.SetParam("E", "env", PARAM_CACHE);
    EXPECT_EQ(early->GetRawDomain(), "");
    int heard = 0;
    early->AddListener([&](TAppParam*, int) { ++heard; }, 0);
    fresh.AddToStoreQueue(early);

    fresh.UpdateClientID("G_7", "");
    EXPECT_EQ(fresh.ParamClientID(), "G_7");
    TAppParam* moved = fresh.GetParam("E", 9);
    ASSERT_NE(moved, pVoidParam);
    EXPECT_NE(moved, early);
    EXPECT_EQ(moved->GetRawDomain(), "G_7");
    EXPECT_EQ(moved->Value(), "env");
    EXPECT_TRUE(early->IsNull());  // retired, still a valid object
    EXPECT_EQ(fresh.TEST_RetiredCount(), 1u);

    // Reset so that only the change made after the move is counted.
    heard = 0;
    moved->SetValue("changed");
    EXPECT_EQ(heard, 1);
    fresh.Poll();
    ASSERT_EQ(fresh.handedOver.size(), 1u);
    // The queue held the old pointer; it must now hand over the new one, or the store would
    // receive an emptied parameter.
    EXPECT_EQ(fresh.handedOver[0], TParamMan::ParamListType{moved});
}

// The value is trimmed at both ends. An unset variable creates no entry and is an error only if
// required, while one made of blanks prints an error but still returns 0 and creates an entry with
// an empty value.
TEST_F(TParamManTest, EnvironmentVariablesBecomeCachedParameters) {
    struct Case {
        const char* value;  // null: unset
        bool optional;
        int result;
        const char* printed;
        const char* stored;  // null: no entry
    };
    const Case cases[] = {
        {nullptr, true, 0, "", nullptr},
        {nullptr, false, -1, "PARAMS ERROR: Please set 'PM_TEST_VAR' environment variable\n", nullptr},
        {"   ", false, 0, "PARAMS ERROR: Error reading environment variable 'PM_TEST_VAR' \n", ""},
        {" \tvalue \n", false, 0, "", "value"},
    };
    for (const auto& c : cases) {
        // A new store per case, so that an entry from an earlier case cannot answer the read.
        FakeStore fresh;
        fresh.UpdateClientID("G_7", "");
        if (c.value)
            setenv("PM_TEST_VAR", c.value, 1);
        else
            unsetenv("PM_TEST_VAR");
        int result = 0;
        EXPECT_EQ(Printed([&] { result = fresh.LoadParamFromEnvironment("PM_TEST_VAR", "PmTest", c.optional); }),
                  c.printed);
        EXPECT_EQ(result, c.result);
        TAppParam* p = fresh.GetParam("PmTest", 1);
        // An existing entry with an empty value is not null; only a missing one is.
        EXPECT_EQ(p->IsNull(), c.stored == nullptr);
        if (c.stored) {
            EXPECT_EQ(p->Value(), c.stored);
        }
        // Values from the environment are for this run and are not queued for the store.
        EXPECT_EQ(fresh.TEST_StoreQueueSize(), 0u);
    }
    unsetenv("PM_TEST_VAR");
}

// A value from the environment (here empty, loaded before the client ID is
// known, as the application does) holds for the run: no store answer, read,
// refresh or binding to a stored entry replaces it; the program may still set it.
TEST_F(TParamManTest, EnvironmentValuesOutliveEveryStoreAnswer) {
    FakeStore fresh;
    setenv("PM_TEST_VAR", "", 1);
    Printed([&] { fresh.LoadParamFromEnvironment("PM_TEST_VAR", "PmTest", true); });
    unsetenv("PM_TEST_VAR");
    fresh.UpdateClientID("G_7", "");
    // Rows at all three addresses, so whichever one a request resolves to has a value that could
    // wrongly replace the held one.
    for (const char* address : {"G_7", "G", "GLOBAL"}) fresh.Put(address, "PmTest", std::string("stored at ") + address);

    TAppParam* held = fresh.GetParam("PmTest", velk_sdl2::PARAM_MASK_ALL);
    ASSERT_FALSE(held->IsNull());
    // Each entry is another way for a store answer to reach the cached entry. Update runs twice,
    // so that state left by the first cannot let the second one through.
    const std::vector<std::function<void()>> answers = {
        [&] { held->Update(); },
        [&] { held->Update(); },
        [&] { fresh.GetParam("PmTest", velk_sdl2::PARAM_MASK_NO_CACHE); },
        [&] { fresh.GetExactParam("G_7", "PmTest", PARAM_GLOBAL | PARAM_MINE); },
        [&] { fresh.GetOrSetParam("PmTest", "default", "", "", velk_sdl2::PARAM_READ_NOCACHE_MINE_OR_GROUP_OR_GLOBAL_WRITE_MINE); },
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        answers[i]();
        EXPECT_EQ("", fresh.GetParam("PmTest", velk_sdl2::PARAM_MASK_ALL)->AsString()) << i;
        // Being bound would replace the value indirectly, through the entry it is bound to.
        EXPECT_FALSE(held->IsBound()) << i;
    }
    EXPECT_FALSE(fresh.Asked().empty());  // the store was asked, and not listened to
    // A write by the program reaches the same entry, so the old pointer shows it.
    fresh.SetParam("PmTest", "set by the program", PARAM_CACHE);
    EXPECT_EQ("set by the program", held->AsString());
}

// Read before the client ID is known, a setting is the global row's (the
// group's and the own rows have no address yet), or the default declared
// over nothing found. Dropped as the ID is first set, it is read again for
// the ID, where the group's or the own row answers. What the environment and
// the program set in memory stays, and so does what was read of the global
// rows alone.
TEST_F(TParamManTest, ReadsWithoutAClientIDAreReadAgainForTheID) {
    FakeStore fresh;  // client ID still empty
    fresh.Put("GLOBAL", "Suffix", "global");
    fresh.Put("G", "Suffix", "the group's");
    fresh.Put("G_7", "Screen", "own");
    fresh.Put("GLOBAL", "Keys", "global keys");
    setenv("PM_TEST_VAR", "from the environment", 1);
    Printed([&] { fresh.LoadParamFromEnvironment("PM_TEST_VAR", "Env", false); });
    unsetenv("PM_TEST_VAR");
    fresh.SetParam("Given", "set in memory", PARAM_CACHE);
    // Declares the setting anew on each call, with "2" as the default; what it returns depends on
    // whether the own row can be reached at that time.
    const auto screen = [&] {
        TAppParam* p = nullptr;
        Printed([&] { p = fresh.GetOrSetParam("Screen", "2", "", "", velk_sdl2::PARAM_READ_MINE_WRITE_MINE); });
        return p->Value();
    };
    EXPECT_EQ("global", fresh.GetParam("Suffix", velk_sdl2::PARAM_MASK_ALL)->Value());
    // The row at "G_7" exists already, but without an ID there is no own address to ask for, so
    // the default holds.
    EXPECT_EQ("2", screen());
    TAppParam* keys = fresh.GetParam("Keys", PARAM_CACHE | PARAM_GLOBAL);
    EXPECT_EQ("global keys", keys->Value());

    {
        // Dropping and setting the ID happen under one lock. Otherwise another thread could read
        // in between and cache a value found without the ID, which would then stay.
        TParamMan::ParamListLock lock(fresh);
        EXPECT_GT(fresh.DropReadsWithoutClientID(), 0);
        fresh.UpdateClientID("G_7", "");
    }
    EXPECT_EQ("the group's", fresh.GetParam("Suffix", velk_sdl2::PARAM_MASK_ALL)->Value());
    EXPECT_EQ("own", screen());
    // The same pointer: a read of the global row alone does not depend on the ID, so it was not
    // dropped.
    EXPECT_EQ(keys, fresh.GetParam("Keys", PARAM_CACHE | PARAM_GLOBAL));
    EXPECT_EQ("from the environment", fresh.GetParam("Env", 1)->Value());
    EXPECT_EQ("set in memory", fresh.GetParam("Given", 1)->Value());
    // Reads under the ID are no reads without it.
    EXPECT_EQ(0, fresh.DropReadsWithoutClientID());
}

// The group is the part before the first underscore, and the whole ID if there is none. An empty
// argument stands for the store's own client ID, here "G_7", which gives "G".
TEST_F(TParamManTest, GroupDomains) {
    EXPECT_EQ(store.GetGroupDomain("A_B_C"), "A");
    EXPECT_EQ(store.GetGroupDomain(""), "G");
    FakeStore plain;
    plain.UpdateClientID("X", "");
    EXPECT_EQ(plain.GetGroupDomain(""), "X");
    EXPECT_EQ(TParamMan::GetGlobalDomain(), "GLOBAL");
}

// Separates "not there" from "could not ask". Only the first may blank a value or let a default be
// stored.
TEST_F(TParamManTest, AnUnreachableStoreNeverBlanksWhatIsCached) {
    store.Put("G_7", "K", "stored");
    TAppParam* p = store.GetParam("K", 14);
    ASSERT_EQ(p->Value(), "stored");
    store.unavailable = true;
    EXPECT_EQ(store.GetParam("K", 14), p);  // the store is asked, the cache answers
    // A refresh that cannot reach the store keeps the old value.
    p->Update();
    EXPECT_EQ(p->Value(), "stored");
    // Nothing cached and nobody to ask: a miss.
    Printed([&] { EXPECT_EQ(store.GetParam("Other", 14), pVoidParam); });
    // A declaration meanwhile holds its default in memory and stores nothing
    // over the row it could not read; with the store back it is declared as
    // usual.
    const auto declare = [&](const char* name) {
        TAppParam* p = nullptr;
        Printed([&] { p = store.GetOrSetParam(name, "default", "", "", velk_sdl2::PARAM_READ_MINE_OR_GROUP_WRITE_GROUP); });
        return p;
    };
    EXPECT_EQ(declare("Declared")->Value(), "default");
    // Queuing the default could overwrite a stored row that was merely out of reach.
    EXPECT_EQ(store.TEST_StoreQueueSize(), 0u);
    store.unavailable = false;
    declare("Fresh");
    EXPECT_EQ(store.TEST_StoreQueueSize(), 1u);
}

// Loading a store answer runs the listeners after the cache lock is released:
// a listener may wait for a thread that reads and writes parameters.
TEST_F(TParamManTest, ListenersOfALoadRunOutsideTheCacheLock) {
    store.Put("G_7", "L", "1");
    TAppParam* p = store.GetParam("L", 14);
    std::string readByOther;
    // The listener waits for another thread that needs the cache lock. If the load still held it,
    // join() would never return and the test would hang.
    p->AddListener(
        [&](TAppParam*, int) {
            std::thread other([&] {
                store.SetParam("Other", "x", PARAM_MINE);
                readByOther = store.GetParam("L", 9)->Value();
            });
            other.join();
        },
        0);
    store.Put("G_7", "L", "2");
    // Set 14 leaves out the cache bit, so the store is asked, its "2" differs from the cached "1",
    // and the listener runs.
    EXPECT_EQ(store.GetParam("L", 14), p);
    // The new value is in place before the listeners are called.
    EXPECT_EQ(readByOther, "2");
}

// Dropping removes an entry from the cache only, deleting also tells the store. A result of -1
// means there was nothing to look for (sentinel, null or empty name), -2 that the entry is not in
// this cache. Removed entries are emptied and kept, so old pointers can still be read.
TEST_F(TParamManTest, DropAndDeleteRetireEntries) {
    EXPECT_EQ(store.DropParamFromCache(pVoidParam), -1);
    EXPECT_EQ(store.DropParamFromCache(nullptr), -1);
    EXPECT_EQ(store.DropParamFromCache("", 15), -1);
    TAppParam outsider("P", "G_7");
    outsider.SetValue("kept");
    // A refused entry must be left as it is, value included.
    EXPECT_EQ(store.DropParamFromCache(&outsider), -2);
    EXPECT_EQ(outsider.Value(), "kept");

    TAppParam* p = store.SetParam("P", "1", PARAM_MINE);
    TAppParam* mine = store.SetParam("Q", "2", PARAM_MINE);
    EXPECT_EQ(store.TEST_StoreQueueSize(), 2u);
    EXPECT_EQ(store.DropParamFromCache(p), 0);
    // Dropping an entry also takes its pending write out of the queue; only the one for "Q"
    // remains.
    EXPECT_EQ(store.TEST_StoreQueueSize(), 1u);
    EXPECT_TRUE(p->IsNull());
    EXPECT_EQ(store.GetParam("P", 1), pVoidParam);
    // The pointer is still usable here because the entry was retired and not freed.
    EXPECT_EQ(store.DropParamFromCache(p), -2);

    EXPECT_EQ(store.DeleteParam("Q", 9), 0);
    EXPECT_EQ(store.deleted, std::vector<std::string>{"Q"});
    EXPECT_TRUE(mine->IsNull());
    EXPECT_EQ(store.TEST_RetiredCount(), 2u);
    EXPECT_EQ(store.TEST_CacheSize(), 0u);
}

// Every miss returns the same sentinel object. If a write into it stuck, each later miss in the
// program would read "poison".
TEST_F(TParamManTest, MissesStayEmptyAfterWritesIntoTheSentinel) {
    Printed([&] {
        TAppParam* miss = store.GetParam("Nope", 15);
        miss->SetValue("poison");
        miss->SetCaption("poison");
        EXPECT_TRUE(store.GetParam("Other", 15)->IsNull());
        EXPECT_EQ(store.GetParam("Other", 15)->Value(), "");
    });
    // The sentinel is refused as an entry too, and refusal is reported as the end of the list.
    EXPECT_EQ(store.AddParamToCache(pVoidParam), store.ParamListEnd());
}

// An entry is identified by name and domain together, and the empty domain stands for the cache
// alone, so it is no address for an entry added this way. The two refused objects live on the
// stack, which works only because a refused entry is not kept.
TEST_F(TParamManTest, AddParamToCacheRefusesDuplicatesAndCacheAddresses) {
    auto* first = new TAppParam("A", "G_7");
    EXPECT_NE(store.AddParamToCache(first), store.ParamListEnd());
    TAppParam twin("A", "G_7");
    TAppParam cacheOnly("B", "");
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(store.AddParamToCache(&twin), store.ParamListEnd());
                  EXPECT_EQ(store.AddParamToCache(&cacheOnly), store.ParamListEnd());
              }),
              "application::Parameter \"A\" of ID G_7 already exists in this application.\n"
              "application::Parameter \"B\" domain cannot be CACHE.\n");
}

// Masking has to hold in both places that print values: the parameter list and the default store
// request.
TEST_F(TParamManTest, CredentialsAreMaskedInEveryPrint) {
    store.SetParam("DBUser", "5A5A5A", PARAM_CACHE);
    TAppParam* pass = store.SetParam("DBPass", "C0FFEE", PARAM_CACHE);
    store.SetParam("Visible", std::string(50, 'v'), PARAM_CACHE);
    const std::string list = Printed([&] { store.PrintParamList(); });
    EXPECT_EQ(list.find("5A5A5A"), std::string::npos);
    EXPECT_EQ(list.find("C0FFEE"), std::string::npos);
    // Long values are cut to 40 characters: 37 of the 50, then three dots.
    EXPECT_NE(list.find("\"" + std::string(37, 'v') + "...\""), std::string::npos);
    EXPECT_NE(list.find("Name"), std::string::npos);
    TParamMan plain;  // the default provider prints the store request
    const std::string stored = Printed([&] { plain.OnStoreValue(pass, 0); });
    EXPECT_EQ(stored.find("C0FFEE"), std::string::npos);
    EXPECT_NE(stored.find("DBPass"), std::string::npos);
}

// Listeners hear the whole mask, and only when it changes. Registering with true calls the
// listener at once with the current 1025; setting the hidden bit again is silent; adding 2 gives
// 1027; clearing 1 gives 1026.
TEST_F(TParamManTest, RestrictionChangesReachListenersOnce) {
    std::vector<int64_t> heard;
    store.AddRestrictionListener([&](int64_t mask) { heard.push_back(mask); }, true);
    store.SetRestriction(RESTRICTION_HIDDEN, true);  // already set
    store.SetRestriction(RESTRICTION_RAM_CLEAR, true);
    store.SetRestriction(RESTRICTION_UNEDITABLE, false);
    EXPECT_EQ(heard, (std::vector<int64_t>{1025, 1027, 1026}));
    EXPECT_EQ(store.GetRestrictionState(), 1026);
}

// The application is an action manager too: restriction and value changes
// become named actions there.
class ActionsAndParams : public velk_sdl2::TActionMan, public TParamMan {
public:
    // A static function, as the callback takes a plain function pointer; the instance arrives
    // through self.
    static void Record(void* self, void* data, std::string name) {
        static_cast<ActionsAndParams*>(self)->heard.emplace_back(name, data);
    }
    std::vector<std::pair<std::string, void*>> heard;
};

// Both kinds of change arrive as actions, restriction changes with null data and parameter changes
// with the parameter itself. Only "3" is announced: "2" came before the parameter asked for it,
// and a caption is no value change.
TEST(TParamManActions, RestrictionAndParameterChangesAreGenerated) {
    ActionsAndParams app;
    for (const char* name : {"OnRestrictionsChange", "DBParameterChanged"})
        app.AddActionListener(name,
                              new velk_sdl2::TahCallback(&ActionsAndParams::Record, &app,
                                                         velk_sdl2::TActionHandler::ahtExecuteEndless),
                              velk_sdl2::ACTION_NORMAL);
    app.SetRestriction(RESTRICTION_LOGIC_DOOR, true);
    TAppParam* p = app.SetParam("P", "1", PARAM_CACHE);
    p->SetValue("2");  // not announced: the parameter does not ask for it
    p->SetParamChangedAction(true);
    p->SetValue("3");
    p->SetCaption("only the caption");
    // The recorded list is filled by the listeners, so the actions have to be processed and
    // executed before it is compared.
    app.ProcessActions();
    app.ExecuteActions(velk_sdl2::ACTION_NORMAL);
    const std::vector<std::pair<std::string, void*>> expected{{"OnRestrictionsChange", nullptr},
                                                             {"DBParameterChanged", p}};
    EXPECT_EQ(app.heard, expected);
}

// Looking up the name and adding the entry must be one step under the lock, or two threads could
// both find nothing and create an entry each. All eight writes stay queued and point to the one
// entry.
TEST_F(TParamManTest, ConcurrentSettersOfOneNewNameShareOneEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { store.SetParam("New", std::to_string(t), PARAM_MINE); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.TEST_CacheSize(), 1u);
    EXPECT_EQ(store.TEST_StoreQueueSize(), 8u);
    store.Poll();
    ASSERT_EQ(store.handedOver.size(), 1u);
    for (TAppParam* queued : store.handedOver[0]) EXPECT_EQ(queued, store.GetParam("New", 1));
}

// Eight threads read, write, create, drop and delete the same few names; the
// sanitizer builds check that no entry is used after it is freed and no value
// is touched without its lock. The cache stays sorted and unique.
TEST_F(TParamManTest, ConcurrentStress) {
    // S0 and S1 have rows at "GLOBAL" and "G", so reads bind entries to each other while other
    // threads drop them; S2 and S3 start without a row.
    store.Put("GLOBAL", "S0", "g");
    store.Put("G", "S1", "grp");
    const std::string names[] = {"S0", "S1", "S2", "S3"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::string& name = names[(i + t) % 4];
                // As 7 and 8 share no factor, eight turns in a row cover all eight cases: thread 0
                // runs 0, 7, 6, 5 and so on. The 400 turns give each thread 50 rounds, and t
                // shifts the threads against each other.
                switch ((i * 7 + t) % 8) {
                    // Chaining on the result works even on a miss, because the sentinel is
                    // returned and not null.
                    case 0: (void)store.GetParam(name, 15)->AsInteger(0); break;
                    case 1: store.SetParam(name, std::to_string(i), PARAM_MINE); break;
                    case 2: store.GetOrSetParam(name, "d", "c", "", velk_sdl2::PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP); break;
                    case 3: store.DropParamFromCache(name, 15); break;
                    case 4: store.DeleteParam(name, 9); break;
                    case 5: store.Poll(); break;
                    case 6: store.GetParam(name, 14)->SetValue(std::to_string(-i)); break;
                    default: {
                        TAppParam* p = store.GetParam(name, 13);
                        // The listener reads the value from within the notification, which covers
                        // reading an entry while its change is being reported.
                        p->AddListener([](TAppParam* changed, int) { (void)changed->Value(); }, 0);
                        p->Update();
                        break;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Flushes what is still queued; an entry dropped meanwhile must not be left there.
    store.Poll();
    const auto keys = store.TEST_CacheKeys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // In a sorted list equal keys stand side by side, so checking neighbours finds any duplicate.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    const std::string list = Printed([&] { store.PrintParamList(); });
    EXPECT_NE(list.find("# od data instances"), std::string::npos);
}

}  // namespace
