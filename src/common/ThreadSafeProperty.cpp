/*
 * Runs a caller's function while a scoped lock holds the object.
 */
#include "common/ThreadSafeProperty.h"

void ILockable::SafeAccess(const std::function<void()>& fn) const {
    ScopedLock lock(*this);
    fn();
}
