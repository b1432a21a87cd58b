#pragma once
// Private to the wrapper: access to the client library's master interface and
// a status object that turns the library's errors into SQLException.

#include <firebird/Interface.h>

#include <string>

namespace fb::detail {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// One status vector for one call sequence.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &mWrapper; }
    bool Failed() const;
    // Throws SQLException with the library's text and codes when the last
    // call failed; clears the status otherwise.
    void Check(const char* context);

private:
    Firebird::IStatus* mStatus;
    Firebird::CheckStatusWrapper mWrapper;
};

// Calls the library's handle-ending function (close, free, detach, commit,
// rollback, cancel); those release the object on success only. On failure the
// object is released here, so the handle is gone in every case. Returns false
// when the call failed.
template <typename T, typename EndFn>
bool EndOrRelease(T* handle, EndFn end) noexcept {
    if (!handle) return true;
    Status st;
    end(handle, &st);
    if (st.Failed()) {
        handle->release();
        return false;
    }
    return true;
}

}  // namespace fb::detail
