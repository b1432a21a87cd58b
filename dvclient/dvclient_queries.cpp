// The controller's table queries (double zero, stream locations, one named
// parameter, stakes) and the parser of its stakes reply.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "dvclient/dvclient_cmd.h"
#include "dvclient/dvclient_drv_l.h"

namespace dvclientdrv {
namespace {

// Looks for the answer every 5 ms and gives up after 3000 ms; the 0 leaves the length of one
// attempt to the connection's CommandAttemptS.
constexpr TSyncLimits kQueryLimits{5, 3000, 0};

// The codes of one query; the calls differ on purpose.
struct TQueryCodes {
    bool TestLink;  // refuse with LinkDown while the link is down
    int LinkDown;
    int QueueFull;
    int TimedOut;
    int Fault;
    int Exception;
};
// Values follow the field order of TQueryCodes. Here -1 is left to the null handle, as an
// exception gives -6.
constexpr TQueryCodes kTableCodes{true, -2, -5, -3, -4, -6};
// With TestLink false the LinkDown value 0 is never returned: the query is queued even while the
// link is down. An exception shares -1 with a null handle.
constexpr TQueryCodes kLookupCodes{false, 0, -2, -3, -4, -1};

// A synchronous query; read turns the reply into the result.
int Query(ThInst h, const char* method, const TRpcValue& input, const TQueryCodes& codes,
          const std::function<int(const TRpcValue&)>& read) {
    auto* p = static_cast<TMyData*>(h);
    if (!p) return -1;
    if (codes.TestLink && !IsServerCommunicationOK(h)) return codes.LinkDown;
    try {
        TRpcValue reply;
        switch (CallSync(p, method, input, kQueryLimits, reply)) {
            case TCallEnd::QueueFull: return codes.QueueFull;
            case TCallEnd::TimedOut: return codes.TimedOut;
            case TCallEnd::Fault: return codes.Fault;
            case TCallEnd::Done: break;
        }
        // Runs inside the try on purpose: a reader rejects a malformed reply by throwing, which
        // becomes codes.Exception.
        return read(reply);
    } catch (...) {
        return codes.Exception;
    }
}

// The member name of a struct; null when it is missing.
const TRpcValue* Member(const TRpcValue::Struct& members, const char* name) {
    // If a name occurs twice, the first one wins.
    for (const auto& [key, value] : members)
        if (key == name) return &value;
    return nullptr;
}

// An int member; 0 when missing, a negative value as 0; throws for another type.
uint64_t Amount(const TRpcValue::Struct& members, const char* name) {
    const TRpcValue* value = Member(members, name);
    // The clamp has to come before the cast, or -1 would turn into 18446744073709551615, a limit
    // that is practically none.
    return value ? static_cast<uint64_t>(std::max(0, value->AsInt())) : 0;
}

// An array member that must be there; throws when it is missing or not an array.
const TRpcValue::Array& List(const TRpcValue::Struct& members, const char* name) {
    const TRpcValue* value = Member(members, name);
    if (!value) throw std::runtime_error("missing member");
    return value->AsArray();
}

// Fills a local stake, so a throw at any member drops the whole stake and no half-read one gets
// out.
TRouletteStake ParseStake(const TRpcValue& element) {
    const TRpcValue::Struct& members = element.AsStruct();
    TRouletteStake stake;
    const TRpcValue::Array& limits = List(members, "limits");
    const TRpcValue::Array& minimals = List(members, "minimals");
    // List positions count from 0 and bet kinds from 1, so limits[0] belongs to kind 1. A short
    // list leaves the remaining kinds as TRouletteStake set them, and surplus entries are ignored.
    for (std::size_t k = 0; k < NUM_BET_TYPES; ++k) {
        const auto kind = static_cast<EBetStyle>(k + 1);
        if (k < limits.size()) stake.SetMaxBet(kind, limits[k].AsInt());
        if (k < minimals.size()) stake.SetMinBet(kind, minimals[k].AsInt());
    }
    stake.PlayboardLimitMin = Amount(members, "playboardMin");
    stake.PlayboardLimitMax = Amount(members, "playboardMax");
    stake.BetsCountMax = static_cast<uint32_t>(Amount(members, "maxBetsCount"));
    stake.MaxTableWinLimit = Amount(members, "maxWin");
    const TRpcValue::Array& chips = List(members, "chipValues");
    // The second bound keeps a long list from writing past ChipValues.
    for (std::size_t k = 0; k < chips.size() && k < MAX_BETTING_CHIPS_COUNT; ++k)
        stake.ChipValues[k] = static_cast<uint64_t>(std::max(0, chips[k].AsInt()));
    return stake;
}

}  // namespace

// Adds to stakesOut without clearing it. With three elements of which the second is bad, two
// stakes are appended in order and index 1 is reported. A reply that is not an array throws from
// here, since that test lies outside the loop's try.
void ParseStakes(const TRpcValue& reply, std::list<TRouletteStake>& stakesOut) {
    const TRpcValue::Array& elements = reply.AsArray();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        try {
            stakesOut.push_back(ParseStake(elements[i]));
        } catch (...) {
            std::printf("ERROR: Could not parse stake %d!", static_cast<int>(i));
            std::fflush(stdout);
        }
    }
}

// Gives 1 or 0 as the answer and a negative code on failure, so test for 1 and not just for
// nonzero.
int IsDoubleZero(ThInst h) {
    return Query(h, "GetDoubleZero", TRpcValue(), kTableCodes,
                 [](const TRpcValue& reply) { return ReplyInt(reply, 0) != 0 ? 1 : 0; });
}

int GetVideoStreamInfo(ThInst h, std::string& outVideoURL, std::string& outAudioURL) {
    return Query(h, "GetVideoStreamURL", TRpcValue(), kTableCodes, [&](const TRpcValue& reply) {
        // Both texts are read before either output is assigned; if the second has the wrong type,
        // the caller's strings both stay unchanged.
        std::string video = ReplyText(reply, 0);
        std::string audio = ReplyText(reply, 1);
        outVideoURL = std::move(video);
        outAudioURL = std::move(audio);
        return 0;
    });
}

int GetParam(ThInst h, const std::string& paramName, std::string& outParam) {
    return Query(h, "GetParam", TRpcValue(TRpcValue::Array{paramName}), kLookupCodes, [&](const TRpcValue& reply) {
        // Guards the [0] below against an empty reply; the throw ends as -1.
        if (reply.size() == 0) throw std::runtime_error("no value in the reply");
        const TRpcValue& value = reply.AsArray()[0];
        // An int parameter is itself the result and leaves outParam alone, while a text goes into
        // outParam with result 0. A value of 7 thus returns 7.
        if (value.IsInt()) return value.AsInt();
        outParam = value.AsString();
        return 0;
    });
}

int GetStakes(ThInst h, std::list<TRouletteStake>& stakesOut) {
    return Query(h, "GetStakes", TRpcValue(), kLookupCodes, [&](const TRpcValue& reply) {
        // Tested here because ParseStakes would throw and give -1; this way a reply of the wrong
        // shape gets the same -4 as a fault. Result 0 doesn't mean that every stake was parsed.
        if (!reply.IsArray()) return -4;
        ParseStakes(reply, stakesOut);
        return 0;
    });
}

}  // namespace dvclientdrv
