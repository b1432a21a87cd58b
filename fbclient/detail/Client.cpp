#include "fbclient/detail/Client.h"

#include <ibase.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <vector>

#include "fbclient/Exception.h"

namespace fb::detail {

namespace {

// On SIGINT or SIGTERM the client library ends every attachment from a thread
// of its own. The programs take those signals themselves and close their links
// in order; the library's shutdown raced that (last writes lost, a crash in
// the library while the process exits), so a signal's shutdown is refused.
int RefuseSignalShutdown(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }

// The operating system's error a server names by its text (over the network
// it sends the text its C library gave, not the number): the error whose
// text it is, among those that tell a file's trouble apart, in the C
// locale's words or this process's; 0 for none of them.
int OsErrorOfText(const char* text) {
    static const int kErrors[] = {ENOSPC, EDQUOT, EFBIG, EIO, EROFS, EACCES, EPERM, ENOENT, EMFILE, ENFILE, ENOMEM};
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    for (const int error : kErrors) {
        if (c && std::strcmp(text, strerror_l(error, c)) == 0) return error;
        char own[256];
        if (std::strcmp(text, strerror_r(error, own, sizeof own)) == 0) return error;
    }
    return 0;
}

}  // namespace

Firebird::IMaster* Master() {
    static Firebird::IMaster* master = [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr);
        return Firebird::fb_get_master_interface();
    }();
    return master;
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

Status::Status() : mStatus(Master()->getStatus()), mWrapper(mStatus) {}

Status::~Status() { mStatus->dispose(); }

bool Status::Failed() const {
    return (const_cast<Firebird::CheckStatusWrapper&>(mWrapper).getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void Status::Check(const char* context) {
    if (!Failed()) {
        mWrapper.init();
        return;
    }
    char text[1024];
    Util()->formatStatus(text, sizeof text, &mWrapper);
    const intptr_t* errors = mWrapper.getErrors();
    const long engineCode = (errors && errors[0] == isc_arg_gds) ? static_cast<long>(errors[1]) : 0;
    const int sqlCode = static_cast<int>(isc_sqlcode(errors));
    // Every engine code of the vector: the one that tells the cause (a
    // string truncation under an arithmetic exception) is often not first.
    std::vector<long> codes;
    int osError = 0;
    for (const intptr_t* p = errors; p && *p != isc_arg_end;) {
        const intptr_t kind = *p++;
        if (kind == isc_arg_gds) codes.push_back(static_cast<long>(*p));
        if (kind == isc_arg_unix && osError == 0) osError = static_cast<int>(*p);
        if (kind == isc_arg_interpreted && osError == 0 && *p)
            osError = OsErrorOfText(reinterpret_cast<const char*>(*p));
        if (kind == isc_arg_cstring) ++p;  // length, then the text
        ++p;
    }
    mWrapper.init();
    throw SQLException(context, text, sqlCode, engineCode, std::move(codes), osError);
}

}  // namespace fb::detail
