#pragma once
// Private to the wrapper: owns one interface pointer of the client library
// and gives it back when it goes out of scope: release() for reference
// counted interfaces (providers, metadata, builders of metadata), dispose()
// for the disposable ones (parameter block builders).

#include <firebird/Interface.h>

#include <concepts>

namespace fb::detail {

template <typename T>
class Holder {
public:
    explicit Holder(T* ptr = nullptr) noexcept : mPtr(ptr) {}
    ~Holder() { reset(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    T* get() const noexcept { return mPtr; }
    T* operator->() const noexcept { return mPtr; }
    explicit operator bool() const noexcept { return mPtr != nullptr; }

    // Gives the pointer up without releasing it.
    T* take() noexcept {
        T* ptr = mPtr;
        mPtr = nullptr;
        return ptr;
    }
    void reset(T* ptr = nullptr) noexcept {
        if (mPtr) {
            if constexpr (std::derived_from<T, Firebird::IReferenceCounted>)
                mPtr->release();
            else
                mPtr->dispose();
        }
        mPtr = ptr;
    }

private:
    T* mPtr;
};

}  // namespace fb::detail
