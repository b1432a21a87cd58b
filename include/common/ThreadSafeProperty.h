#pragma once
// Values shared between threads, each guarded by its own recursive lock.
//
// Locks are recursive throughout: the thread that holds a property's lock may
// read or assign it again without blocking itself (the main loop advances the
// application status while holding its lock; a timed task may add tasks to the
// set being walked).

#include <functional>
#include <memory>
#include <mutex>

// An object that carries its own recursive lock. Lock/Unlock are const so that
// const readers can lock.
class ILockable {
public:
    ILockable() = default;
    // Copies never share or copy lock state: each object keeps its own mutex.
    ILockable(const ILockable&) {}
    ILockable& operator=(const ILockable&) { return *this; }
    virtual ~ILockable() = default;

    void Lock() const { mMutex.lock(); }
    // Takes the lock only when it is free (or this thread's); true then.
    bool TryLock() const { return mMutex.try_lock(); }
    void Unlock() const { mMutex.unlock(); }

    // Runs fn with the lock held; the lock is released also when fn throws.
    void SafeAccess(const std::function<void()>& fn) const;

private:
    mutable std::recursive_mutex mMutex;
};

// Holds an ILockable locked for the length of a scope. Used by one thread only.
class ScopedLock {
public:
    ScopedLock() = default;
    // A null pointer is accepted: nothing is locked.
    explicit ScopedLock(const ILockable* lockable) : mLockedInterface(lockable) {
        if (mLockedInterface) mLockedInterface->Lock();
    }
    explicit ScopedLock(const ILockable& lockable) : ScopedLock(std::addressof(lockable)) {}
    // Locks the same object once more; each holder releases its own count.
    ScopedLock(const ScopedLock& other) : ScopedLock(other.mLockedInterface) {}
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() { Release(); }

    // Unlocks once and forgets the object; later calls do nothing.
    void Release() {
        if (mLockedInterface) {
            mLockedInterface->Unlock();
            mLockedInterface = nullptr;
        }
    }

    // True while this holder still holds an object (the name reads inverted;
    // kept as callers of this family of classes know it).
    bool Expired() const { return mLockedInterface != nullptr; }

private:
    const ILockable* mLockedInterface = nullptr;
};

// A value of type T read and assigned whole under its own lock.
//
// operator= , getCopy and the conversion to T lock by themselves. operator->
// and unary operator& do not: they exist for containers worked on in place,
// and the caller holds the property's lock (ScopedLock on the property) for
// the whole use. Note that &prop yields the value's address; generic code that
// needs the property itself uses std::addressof.
template <typename T>
class ThreadSafeProperty : public ILockable {
public:
    ThreadSafeProperty() : mPropertyValue{} {}
    // Nobody else can see the object yet, so no lock is taken.
    ThreadSafeProperty(const T& value) : mPropertyValue(value) {}  // NOLINT: implicit by design
    ThreadSafeProperty(const ThreadSafeProperty& other) : ILockable(), mPropertyValue(other.getCopy()) {}

    ThreadSafeProperty& operator=(const T& value) {
        ScopedLock lock(*this);
        mPropertyValue = value;
        return *this;
    }
    ThreadSafeProperty& operator=(const ThreadSafeProperty& other) {
        copyFrom(other);
        return *this;
    }

    T getCopy() const {
        ScopedLock lock(*this);
        return mPropertyValue;
    }
    operator T() const { return getCopy(); }  // NOLINT: implicit by design

    // Copies another property's value under both locks, taken in address order
    // so that two threads copying in opposite directions cannot deadlock.
    void copyFrom(const ThreadSafeProperty& other) {
        if (std::addressof(other) == this) return;
        const ILockable* first = std::less<const ILockable*>()(this, std::addressof(other)) ? this : std::addressof(other);
        const ILockable* second = first == this ? static_cast<const ILockable*>(std::addressof(other)) : this;
        ScopedLock l1(first);
        ScopedLock l2(second);
        mPropertyValue = other.mPropertyValue;
    }
    void copyInto(T& target) const { target = getCopy(); }
    void copyInto(T* target) const {
        if (target) *target = getCopy();
    }

    // Unlocked access; the caller holds the lock.
    T* operator->() { return &mPropertyValue; }
    const T* operator->() const { return &mPropertyValue; }
    T* operator&() { return &mPropertyValue; }
    const T* operator&() const { return &mPropertyValue; }

private:
    T mPropertyValue;
};
