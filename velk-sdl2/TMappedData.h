#pragma once
// A name-keyed cache of objects of pointer type T, kept in a list sorted by
// name (byte-wise std::string::compare) and filled on a miss by CreateNew.
//
// The cache does not own the objects: the derived cache frees them. Failures
// (a null from CreateNew) are not cached, so the next request tries again.
// No locking: each cache is used from one thread at a time.

#include <list>
#include <string>

#include "common/Algorithms.h"

template <typename T>
class TMappedData {
public:
    struct Element {
        std::string Name;
        T Data;
    };

    TMappedData() = default;

    // The cached object for name, created on a miss; null when creation fails.
    // An exception from CreateNew passes through and nothing is stored.
    T GetData(const std::string& name) {
        if (T data = find(mMappedData, name)) return data;
        T created = CreateNew(name);
        if (!created) return created;
        return insert(mMappedData, Element{name, created});
    }

    static T find(std::list<Element>& elements, const std::string& name) {
        auto it = binary_search<Element, std::string>(
            elements, name, [](const std::string& term, const Element& e) { return e.Name.compare(term); });
        return it == elements.end() ? T{} : it->Data;
    }

    static T insert(std::list<Element>& elements, const Element& element) {
        auto it = insert_sorted<Element>(
            elements, element, [](const Element& a, const Element& b) { return a.Name.compare(b.Name) < 0; });
        return it->Data;
    }

protected:
    // Never deleted through this base (it has no virtual destructor).
    ~TMappedData() = default;

    // Makes the object for name, or returns null when it cannot.
    virtual T CreateNew(const std::string& name) = 0;

    std::list<Element> mMappedData;
};
