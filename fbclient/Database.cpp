#include "fbclient/Database.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>

#include "fbclient/Events.h"
#include "fbclient/Exception.h"
#include "fbclient/detail/Client.h"
#include "fbclient/detail/Holder.h"

namespace fb {

using detail::Status;

namespace {

// The character set ids of the message buffers text parameters travel in.
unsigned CharsetIdOf(std::string charset) {
    std::transform(charset.begin(), charset.end(), charset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (charset == "UTF8") return 4;
    if (charset == "OCTETS") return 1;
    if (charset == "ASCII") return 2;
    return 0;  // NONE and anything else: bytes as they are
}

// Asks the server for the attachment's id; st tells whether it answered.
int64_t AttachmentIdOf(Firebird::IAttachment* att, Status& st) {
    const unsigned char items[] = {isc_info_attachment_id, isc_info_end};
    unsigned char reply[32] = {};
    att->getInfo(&st, sizeof items, items, sizeof reply, reply);
    if (st.Failed() || reply[0] != isc_info_attachment_id) return 0;
    // The item, two bytes of length, then the value; all little-endian.
    const unsigned length = reply[1] | (reply[2] << 8);
    if (length == 0 || length > 8) return 0;
    uint64_t value = 0;
    for (unsigned i = 0; i < length; ++i) value |= static_cast<uint64_t>(reply[3 + i]) << (8 * i);
    return static_cast<int64_t>(value);
}

}  // namespace

unsigned ClientVersion() noexcept { return detail::Util()->getClientVersion(); }

Database::Database(std::string server, std::string database, std::string role, std::string charset)
    : mServer(std::move(server)),
      mDatabase(std::move(database)),
      mRole(std::move(role)),
      mCharset(std::move(charset)),
      mCharsetId(CharsetIdOf(mCharset)) {}

Database::~Database() { Disconnect(); }

std::string Database::ConnectionText() const { return mServer.empty() ? mDatabase : mServer + ":" + mDatabase; }

Firebird::IAttachment* Database::Handle() const {
    if (!mAttachment) throw LogicException("Database", "not connected to " + ConnectionText());
    return mAttachment;
}

void Database::Attach(const char* context, const std::string& user, const std::string& password,
                      const std::string& createCharset, bool forcedWrites) {
    const bool create = !createCharset.empty();
    Status st;
    // The buffer lives in the builder, disposed right after the call; the
    // credentials go nowhere else.
    detail::Holder<Firebird::IXpbBuilder> dpb(
        detail::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    st.Check(context);
    dpb->insertString(&st, isc_dpb_user_name, user.c_str());
    dpb->insertString(&st, isc_dpb_password, password.c_str());
    if (!mRole.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, mRole.c_str());
    if (!mCharset.empty()) dpb->insertString(&st, isc_dpb_lc_ctype, mCharset.c_str());
    // A server that accepts and never answers fails the attach in time, and
    // a peer that died under an open attachment is noticed.
    if (mConnectTimeoutSeconds > 0)
        dpb->insertInt(&st, isc_dpb_connect_timeout, static_cast<int>(mConnectTimeoutSeconds));
    if (mDeadPeerIntervalSeconds > 0)
        dpb->insertInt(&st, isc_dpb_dummy_packet_interval, static_cast<int>(mDeadPeerIntervalSeconds));
    if (create) {
        dpb->insertString(&st, isc_dpb_set_db_charset, createCharset.c_str());
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        dpb->insertInt(&st, isc_dpb_force_write, forcedWrites ? 1 : 0);
    }
    Firebird::IAttachment* att = nullptr;
    if (!st.Failed()) {
        detail::Holder<Firebird::IProvider> provider(detail::Master()->getDispatcher());
        const std::string target = ConnectionText();
        const unsigned length = dpb->getBufferLength(&st);
        const unsigned char* buffer = dpb->getBuffer(&st);
        att = create ? provider->createDatabase(&st, target.c_str(), length, buffer)
                     : provider->attachDatabase(&st, target.c_str(), length, buffer);
    }
    dpb.reset();
    if (st.Failed()) att = nullptr;
    st.Check(context);
    // The id comes with the attach: whoever holds the attachment can name it
    // to the server later, even when a reply to it is lost.
    const int64_t id = AttachmentIdOf(att, st);
    if (st.Failed()) {
        detail::EndOrRelease(att, [](Firebird::IAttachment* a, Firebird::CheckStatusWrapper* s) { a->detach(s); });
        st.Check(context);
    }
    mAttachment = att;
    mAttachmentId = id;
}

void Database::Connect(const std::string& user, const std::string& password) {
    if (mAttachment) return;
    Attach("Database::Connect", user, password, "", true);
}

void Database::Create(const std::string& user, const std::string& password, const std::string& defaultCharset,
                      bool forcedWrites) {
    if (mAttachment) throw LogicException("Database::Create", "already connected");
    Attach("Database::Create", user, password, defaultCharset.empty() ? "NONE" : defaultCharset, forcedWrites);
}

void Database::Drop() {
    Firebird::IAttachment* att = Handle();
    Status st;
    att->dropDatabase(&st);
    if (!st.Failed()) {  // dropDatabase releases the attachment on success
        mAttachment = nullptr;
        mAttachmentId = 0;
        return;
    }
    st.Check("Database::Drop");
}

bool Database::Ping() noexcept {
    Firebird::IAttachment* att = mAttachment;
    if (!att) return false;
    Status st;
    att->ping(&st);
    return !st.Failed();
}

bool Database::CancelOperation(Cancel kind) noexcept {
    Firebird::IAttachment* att = mAttachment;
    if (!att) return false;
    Status st;
    att->cancelOperation(&st, kind == Cancel::Raise ? fb_cancel_raise : fb_cancel_abort);
    return !st.Failed();
}

void Database::Disconnect() noexcept {
    // A request still queued when the attachment goes would keep the
    // library's hold on its callback for ever.
    for (Events* channel : mEventChannels) channel->Cancel();
    Firebird::IAttachment* att = mAttachment;
    mAttachment = nullptr;
    mAttachmentId = 0;
    detail::EndOrRelease(att, [](Firebird::IAttachment* a, Firebird::CheckStatusWrapper* s) { a->detach(s); });
}

}  // namespace fb
