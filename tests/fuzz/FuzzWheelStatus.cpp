// The wheel's replies as they come off the wire: the XML-RPC reading
// (xmlrpc-c), our conversion to TRpcValue, and the status (with the checks
// of the reply as a whole and of every field), cylinder and stakes parsers
// on whatever that gives. Every
// input is read or refused, and the record stays usable.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "dvclient/TRouletteStake.h"
#include "dvclient/TXmlRpcClient.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    (void)quiet;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    dvclientdrv::TRpcValue reply;
    int faultCode = 0;
    std::string faultText;
    if (dvclientdrv::TXmlRpcClient::parseResponse(xml, reply, faultCode, faultText) !=
        dvclientdrv::TXmlRpcClient::TResult::Ok)
        return 0;
    wheel_test::StatusRecord record;
    // A status reply is applied when the client does not refuse it whole:
    // at once, then held back a while, as a delayed display applies it.
    if (!dvclientdrv::BadStatusReply(reply)) {
        dvclientdrv::ApplyStatusReply(&record.data, reply, 0, 0);
        dvclientdrv::ApplyStatusReply(&record.data, reply, 1000, 500);
        dvclientdrv::ApplyStatusReply(&record.data, reply, 2000, 500);
    }
    dvclientdrv::handleCylinderUpdate(&record.data, reply);
    // Stakes are parsed from an array reply only, as the stakes query does.
    if (reply.IsArray()) {
        std::list<dvclientdrv::TRouletteStake> stakes;
        dvclientdrv::ParseStakes(reply, stakes);
    }
    return 0;
}
