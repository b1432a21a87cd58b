/*
 * Exercises a cache that maps names to pointers: GetData reaches CreateNew for a name without an
 * entry, hands out the kept pointer afterwards, and keeps nothing when creation returns null or
 * throws. The derived classes supply CreateNew and look into the protected mMappedData to see what
 * was stored and in which order.
 */
#include "velk-sdl2/TMappedData.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Creates an int for every name not listed as failing, and counts the calls.
class CountingCache : public TMappedData<int*> {
public:
    ~CountingCache() {
        // Frees the ints that CreateNew allocated.
        for (auto& e : mMappedData) delete e.Data;
    }
    std::set<std::string> failing;
    std::map<std::string, int> calls;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : mMappedData) out.push_back(e.Name);
        return out;
    }

protected:
    int* CreateNew(const std::string& name) override {
        ++calls[name];
        // A fresh allocation per call gives distinct addresses, so equal pointers in the tests
        // mean a reused entry.
        return failing.count(name) ? nullptr : new int(static_cast<int>(name.size()));
    }
};

TEST(TMappedData, CreatesOncePerName) {
    CountingCache cache;
    int* first = cache.GetData("abc");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.GetData("abc"), first);
    EXPECT_EQ(cache.calls["abc"], 1);
}

TEST(TMappedData, FailuresAreNotKept) {
    CountingCache cache;
    cache.failing.insert("img");
    EXPECT_EQ(cache.GetData("img"), nullptr);
    EXPECT_EQ(cache.GetData("img"), nullptr);
    EXPECT_EQ(cache.calls["img"], 2);
    EXPECT_TRUE(cache.names().empty());

    cache.failing.clear();
    EXPECT_NE(cache.GetData("img"), nullptr);
    EXPECT_NE(cache.GetData("img"), nullptr);
    // Two failures plus one success make 3; the fourth request is answered from the cache.
    EXPECT_EQ(cache.calls["img"], 3);
}

TEST(TMappedData, NamesSortByteWiseAndCaseSensitively) {
    CountingCache cache;
    for (const char* name : {"abc", "a", "B", "ab", "A"}) cache.GetData(name);
    // Byte order puts 'A' (65) and 'B' (66) before 'a' (97), and a prefix before the longer name.
    EXPECT_EQ(cache.names(), (std::vector<std::string>{"A", "B", "a", "ab", "abc"}));
    EXPECT_NE(cache.GetData("a"), cache.GetData("A"));
    for (const char* name : {"abc", "a", "B", "ab", "A"}) EXPECT_EQ(cache.calls[name], 1) << name;
}

TEST(TMappedData, ExceptionFromCreateNewStoresNothing) {
    struct Throwing : TMappedData<int*> {
        int* CreateNew(const std::string&) override { throw std::runtime_error("load failed"); }
        std::size_t size() const { return mMappedData.size(); }
    } cache;
    EXPECT_THROW(cache.GetData("x"), std::runtime_error);
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
