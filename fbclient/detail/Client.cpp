#include "fbclient/detail/Client.h"

#include <ibase.h>

#include <vector>

#include "fbclient/Exception.h"

namespace fb::detail {

Firebird::IMaster* Master() {
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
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
    mWrapper.init();
    throw SQLException(context, text, sqlCode, engineCode);
}

}  // namespace fb::detail
