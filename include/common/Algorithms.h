#pragma once
// Sorted std::list helpers. Lists are used (not vectors) so that iterators stay
// valid while other elements come and go; searching halves the range by
// comparisons but still steps the iterator element by element.

#include <functional>
#include <iterator>
#include <list>

// Finds the element whose key equals term in a list sorted by comp.
// comp(term, element) returns the sign of (element - term): negative when the
// element sorts before the term, 0 when equal, positive when after.
// With several equal elements the last of them is returned; end() when none.
template <typename T1, typename T2>
typename std::list<T1>::iterator binary_search(std::list<T1>& list, const T2& term,
                                               const std::function<int(const T2&, const T1&)>& comp) {
    if (list.empty()) return list.end();

    // Upper bound: the first element that sorts after the term.
    auto first = list.begin();
    auto count = static_cast<std::ptrdiff_t>(list.size());
    while (count > 0) {
        auto step = count / 2;
        auto it = std::next(first, step);
        if (comp(term, *it) <= 0) {
            first = std::next(it);
            count -= step + 1;
        } else {
            count = step;
        }
    }

    if (first == list.begin()) return list.end();
    auto candidate = std::prev(first);
    return comp(term, *candidate) == 0 ? candidate : list.end();
}

// Inserts item after every element that does not sort after it (stable), and
// returns the new element's iterator. less(a, b) is a strict order.
template <typename T>
typename std::list<T>::iterator insert_sorted(std::list<T>& list, const T& item,
                                              const std::function<bool(const T&, const T&)>& less) {
    auto first = list.begin();
    auto count = static_cast<std::ptrdiff_t>(list.size());
    while (count > 0) {
        auto step = count / 2;
        auto it = std::next(first, step);
        if (!less(item, *it)) {
            first = std::next(it);
            count -= step + 1;
        } else {
            count = step;
        }
    }
    return list.insert(first, item);
}
