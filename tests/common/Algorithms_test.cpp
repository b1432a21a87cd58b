/*
 * Checks a binary search and a sorted insert over std::list. The elements carry a tag beside their
 * key, so the tests can tell entries with equal keys apart. Both functions take their ordering
 * from the callables below, which look at the key alone.
 */
#include "common/Algorithms.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>

namespace {

using Item = std::pair<int, std::string>;  // key, tag

// Negative when the element lies before the term, positive when after: key 3 against term 2 gives
// 1.
std::function<int(const int&, const Item&)> byKey = [](const int& term, const Item& e) { return e.first - term; };
std::function<bool(const Item&, const Item&)> keyLess = [](const Item& a, const Item& b) { return a.first < b.first; };

TEST(Algorithms, BinarySearchMissesOnEmptyAndOutOfRangeLists) {
    std::list<Item> empty;
    EXPECT_EQ(binary_search(empty, 5, byKey), empty.end());

    std::list<Item> list{{1, "a"}, {2, "b"}, {3, "c"}};
    EXPECT_EQ(binary_search(list, 9, byKey), list.end()) << "all elements before the term";
    EXPECT_EQ(binary_search(list, 0, byKey), list.end()) << "all elements after the term";
    EXPECT_EQ(binary_search(list, 2, byKey)->second, "b");
}

TEST(Algorithms, EqualKeysKeepInsertionOrderAndSearchFindsTheLast) {
    std::list<Item> list;
    // The three fives go in as x, y, w, each behind its equals, so the search must return w.
    for (const Item& item : {Item{5, "x"}, Item{1, "first"}, Item{5, "y"}, Item{9, "z"}, Item{5, "w"}})
        insert_sorted(list, item, keyLess);

    std::vector<std::string> tags;
    for (const auto& [key, tag] : list) tags.push_back(tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"first", "x", "y", "w", "z"}));
    EXPECT_EQ(binary_search(list, 5, byKey)->second, "w");
}

TEST(Algorithms, InsertReturnsTheNewElement) {
    std::list<Item> list{{1, "a"}, {3, "c"}};
    auto it = insert_sorted(list, Item{2, "b"}, keyLess);
    EXPECT_EQ(it->second, "b");
    EXPECT_EQ(std::prev(it)->second, "a");
    EXPECT_EQ(std::next(it)->second, "c");
}

}  // namespace
