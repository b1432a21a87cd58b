// The controller's jackpot calls. Unlike the other commands they send
// nothing while the link is down, and they have codes of their own.

#include "dvclient/dvclient_cmd.h"
#include "dvclient/dvclient_drv_l.h"

namespace dvclientdrv {
namespace {

// These four are this file's own results. The plain -1 is left for a null handle, so a caller can
// tell it from an exception (-212).
constexpr int kQueueFull = -211;
constexpr int kException = -212;
constexpr int kTimedOut = -200;
constexpr int kFault = -210;

// Result 0 covers two cases, the command was queued or the link is down and nothing was sent. Only
// the first sets ResultDescription.
int QueueJackpotCommand(ThInst h, const char* method, TRpcValue::Array input, std::string& ResultDescription) {
    if (!h) return -1;
    if (!IsServerCommunicationOK(h)) return 0;
    try {
        const int code = QueueCommand(h, method, TRpcValue(std::move(input)), kQueueFull);
        // A null handle has already been turned away, so -1 from QueueCommand can only mean an
        // exception here. A full queue comes back as kQueueFull and passes through unchanged.
        if (code == -1) return kException;
        if (code == 0) ResultDescription = "Command sent to master";
        return code;
    } catch (...) {
        return kException;
    }
}

}  // namespace

int jBet(ThInst h, const std::string& JackpotName, const std::string& ClientIP, int32_t BetValueCents,
         std::string& ResultDescription) {
    return QueueJackpotCommand(h, "jBet", {JackpotName, ClientIP, BetValueCents}, ResultDescription);
}

int jOnOff(ThInst h, const std::string& JackpotName, int16_t Enabled, std::string& ResultDescription) {
    return QueueJackpotCommand(h, "jOnOff", {JackpotName, static_cast<int>(Enabled)}, ResultDescription);
}

int jReset(ThInst h, const std::string& JackpotName, std::string& ResultDescription) {
    return QueueJackpotCommand(h, "jReset", {JackpotName}, ResultDescription);
}

int jSetToValue(ThInst h, const std::string& JackpotName, int ToValueCents, std::string& ResultDescription) {
    return QueueJackpotCommand(h, "jSetToValue", {JackpotName, ToValueCents}, ResultDescription);
}

// Blocks the caller until the reply is in or 3000 ms have passed. After kTimedOut the command may
// still be queued and sent later, so that code doesn't prove that no gamble took place.
int jGamble(ThInst h, const std::string& JackpotName, const std::string& ClientIP, int16_t ForceWinLoose,
            int64_t Probability, int64_t& WinCents, std::string& ResultDescription) {
    auto* p = static_cast<TMyData*>(h);
    if (!p) return -1;
    if (!IsServerCommunicationOK(h)) return 0;
    try {
        // An XML-RPC int holds the low 32 bits only.
        const int wireProbability = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Probability)));
        // The narrowing keeps small values as they are, but 3000000000 goes out as -1294967296 and
        // 4294967301 as 5.
        const TRpcValue input(
            TRpcValue::Array{JackpotName, ClientIP, static_cast<int>(ForceWinLoose), wireProbability});
        TRpcValue reply;
        switch (CallSync(p, "jGamble", input, TSyncLimits{10, 3000, 0}, reply)) {
            case TCallEnd::QueueFull: return kQueueFull;
            case TCallEnd::TimedOut: return kTimedOut;
            case TCallEnd::Fault: return kFault;
            case TCallEnd::Done: break;
        }
        // In this order: a later element of the wrong type leaves the earlier ones set.
        ResultDescription = ReplyText(reply, 1);
        WinCents = static_cast<int64_t>(ReplyInt(reply, 2));
        // Elements missing from a short reply read as empty or 0: a reply of [1] gives an empty
        // description, 0 cents and the result 1.
        return ReplyInt(reply, 0);
    } catch (...) {
        return kException;
    }
}

}  // namespace dvclientdrv
