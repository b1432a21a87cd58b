/*
 * Plays a wheel game round after round and answers XML-RPC calls about it over HTTP, with faults
 * that can be injected on demand. The HTTP server hands each request to Handle, which parses it,
 * applies any fault mode, runs the matching entry of the Methods table and records the call. A
 * separate tick thread drives the same mState through Advance and EnterPhase. The control methods
 * change state, force results or set modes, and the observation methods return copies. All of this
 * meets under mMutex, which is not recursive: helpers such as EnterPhase, UpdateTimes, Draw and
 * Log expect it to be held already, while the control and observation methods that lock it must
 * not be called from code that holds it.
 */
#include "WheelSim.h"

#include <xmlrpc-c/girerr.hpp>
#include <xmlrpc-c/xml.hpp>

#include <algorithm>
#include <ctime>
#include <functional>

#include "dvserver/RPC_Status.h"

namespace wheelsim {
namespace {

constexpr int kTickMs = 20;
constexpr int kMaxSmsBytes = 1023;
// The order is the order of play: step and Advance look up the current phase here and move to the
// next entry, going from the last one back to 20. EnterPhase also adds up these phases for the
// full game time.
const int kCycle[] = {20, 21, 22, 30, 31, 40};
// Added to each level's pot whenever phase 20 is entered, unless that level is DISABLED. The index
// is the level minus one, so level 4 does not grow this way.
constexpr std::array<int64_t, 4> kPotIncrement{1234, 567, 89, 0};

xmlrpc_c::value Ints(std::initializer_list<int> values) {
    std::vector<xmlrpc_c::value> out;
    for (int v : values) out.push_back(xmlrpc_c::value_int(v));
    return xmlrpc_c::value_array(out);
}
constexpr int64_t kBetSharePercent = 1;  // of each jackpot bet, into its pot
constexpr int kGambleOdds = 1000000;     // a gamble's probability is in millionths

// [code, description] or [code, description, cents].
xmlrpc_c::value Answer(int code, const std::string& description, std::optional<int> cents = std::nullopt) {
    std::vector<xmlrpc_c::value> out{xmlrpc_c::value_int(code), xmlrpc_c::value_string(description)};
    if (cents) out.push_back(xmlrpc_c::value_int(*cents));
    return xmlrpc_c::value_array(out);
}
xmlrpc_c::value UnknownJackpot() { return Answer(-1, "unknown jackpot"); }

const xmlrpc_c::value& Zero() {
    static const xmlrpc_c::value zero = Ints({0});
    return zero;
}

// The signature has one letter per parameter, so its length is also the required count: "ssi"
// accepts exactly two strings followed by an int, and "" accepts only an empty list. A letter
// other than i, s or a matches nothing.
bool HasTypes(const xmlrpc_c::paramList& params, const std::string& signature) {
    if (params.size() != signature.size()) return false;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const xmlrpc_c::value::type_t type = params[i].type();
        const bool ok = (signature[i] == 'i' && type == xmlrpc_c::value::TYPE_INT) ||
                        (signature[i] == 's' && type == xmlrpc_c::value::TYPE_STRING) ||
                        (signature[i] == 'a' && type == xmlrpc_c::value::TYPE_ARRAY);
        if (!ok) return false;
    }
    return true;
}
// xmlrpc-c throws if the parameter is missing or has another type. In strict mode the check
// function has ruled that out beforehand; otherwise the exception reaches Handle, which answers
// with fault -500.
int IntAt(const xmlrpc_c::paramList& params, int i) { return xmlrpc_c::value_int(params[i]); }
std::string TextAt(const xmlrpc_c::paramList& params, int i) { return xmlrpc_c::value_string(params[i]); }

std::vector<xmlrpc_c::value> AllParams(const xmlrpc_c::paramList& params) {
    std::vector<xmlrpc_c::value> out;
    for (std::size_t i = 0; i < params.size(); ++i) out.push_back(params[i]);
    return out;
}

// The count must match exactly; a longer list is refused just like a shorter one.
bool AllInts(const std::vector<xmlrpc_c::value>& values, std::size_t count) {
    return values.size() == count && std::all_of(values.begin(), values.end(), [](const xmlrpc_c::value& v) {
               return v.type() == xmlrpc_c::value::TYPE_INT;
           });
}

// Renders a value for the call log. Arrays recurse, so a nested list shows as [1,[2,3]], and types
// without a case of their own show as a question mark.
std::string Describe(const xmlrpc_c::value& value) {
    switch (value.type()) {
        case xmlrpc_c::value::TYPE_INT: return std::to_string(static_cast<int>(xmlrpc_c::value_int(value)));
        case xmlrpc_c::value::TYPE_DOUBLE:
            return std::to_string(static_cast<double>(xmlrpc_c::value_double(value)));
        case xmlrpc_c::value::TYPE_STRING: {
            std::string text = xmlrpc_c::value_string(value);
            // Keeps long texts from swelling the log: a 200-byte string is logged as its first 80
            // bytes plus three dots.
            if (text.size() > 80) text = text.substr(0, 80) + "...";
            return "\"" + text + "\"";
        }
        case xmlrpc_c::value::TYPE_ARRAY: {
            std::string out = "[";
            // The output already holds the opening bracket, so a size above 1 means an element
            // came before and a comma is due.
            for (const xmlrpc_c::value& element : xmlrpc_c::value_array(value).vectorValueValue())
                out += (out.size() > 1 ? "," : "") + Describe(element);
            return out + "]";
        }
        default: return "?";
    }
}

std::string FaultXml(int code, const std::string& text) {
    std::string xml;
    xmlrpc_c::xml::generateResponse(
        xmlrpc_c::rpcOutcome(xmlrpc_c::fault(text, static_cast<xmlrpc_c::fault::code_t>(code))), &xml);
    return xml;
}
std::string ValueXml(const xmlrpc_c::value& value) {
    std::string xml;
    xmlrpc_c::xml::generateResponse(xmlrpc_c::rpcOutcome(value), &xml);
    return xml;
}

// A value of the given kind for a replaced status element.
xmlrpc_c::value OfType(const std::string& type) {
    if (type == "int") return xmlrpc_c::value_int(1234);
    if (type == "double") return xmlrpc_c::value_double(1.5);
    if (type == "array") return Ints({1, 2});
    return xmlrpc_c::value_string("x");
}

// The status reply as a malformed-reply mode shapes it.
xmlrpc_c::value Malformed(const xmlrpc_c::value& reply, const FaultMode& mode) {
    if (mode.kind == FaultMode::StatusNotArray) return xmlrpc_c::value_int(0);
    if (mode.kind != FaultMode::StatusShort && mode.kind != FaultMode::StatusType) return reply;
    const std::vector<xmlrpc_c::value> elements = xmlrpc_c::value_array(reply).vectorValueValue();
    std::vector<xmlrpc_c::value> out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The index is the number of elements kept: index 5 leaves elements 0 to 4. An index at or
        // beyond the length leaves the reply whole.
        if (mode.kind == FaultMode::StatusShort && i >= static_cast<std::size_t>(mode.index)) break;
        const bool replaced = mode.kind == FaultMode::StatusType && i == static_cast<std::size_t>(mode.index);
        out.push_back(replaced ? OfType(mode.type) : elements[i]);
    }
    return xmlrpc_c::value_array(out);
}

bool ValidDate(int day, int month, int year, int hour, int minute) {
    // The month must be checked before it indexes kDays below, so this test has to come first.
    if (month < 1 || month > 12 || day < 1 || year < 1970 || year > 2100 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets its extra day only in a leap year: 29 February 2000 passes, while 29 February
    // 2100 fails because 2100 divides by 100 but not by 400.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// ---- fault modes ----
std::optional<FaultMode> FaultMode::Parse(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at the first two colons only, so the third part may contain colons itself:
    // "FAULT:7:a:b" becomes "FAULT", "7" and "a:b". The remainder is pushed after the loop, which
    // means parts has at least one element even for empty text.
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos && parts.size() < 2;
         start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    // Accepts a number only if it uses up the whole text. "12x" fails because stoi stops after two
    // characters, and empty or out-of-range text fails because stoi throws.
    auto number = [](const std::string& s, int& out) {
        try {
            std::size_t used = 0;
            out = std::stoi(s, &used);
            return used == s.size();
        } catch (...) {
            return false;
        }
    };
    FaultMode mode;
    const std::string& name = parts[0];
    const std::size_t args = parts.size() - 1;
    if (name == "NORMAL" && args == 0) mode.kind = Normal;
    else if (name == "HANG" && args == 0) mode.kind = Hang;
    else if (name == "DROP" && args == 0) mode.kind = Drop;
    else if (name == "REFUSE" && args == 0) mode.kind = Refuse;
    else if (name == "STATUS_NOT_ARRAY" && args == 0) mode.kind = StatusNotArray;
    else if (name == "FAULT") {
        mode.kind = Fault;
        if (args >= 1 && !number(parts[1], mode.code)) return std::nullopt;
        if (args == 2) mode.text = parts[2];
    } else if (name == "HTTP_ERROR" && args <= 1) {
        mode.kind = HttpError;
        mode.code = 500;
        // Only error statuses from 400 to 599 are accepted; without an argument the status stays
        // 500.
        if (args == 1 && (!number(parts[1], mode.code) || mode.code < 400 || mode.code > 599)) return std::nullopt;
    } else if (name == "DELAY" && args == 1) {
        mode.kind = Delay;
        if (!number(parts[1], mode.ms) || mode.ms < 0 || mode.ms > SimHttpServer::kMaxDelayMs) return std::nullopt;
    } else if (name == "STATUS_SHORT" && args == 1) {
        mode.kind = StatusShort;
        if (!number(parts[1], mode.index) || mode.index < 0) return std::nullopt;
    } else if (name == "STATUS_TYPE" && args >= 1) {
        mode.kind = StatusType;
        // Unlike STATUS_SHORT, the index has an upper bound here, because it must name an element
        // of the status reply that can be replaced.
        if (!number(parts[1], mode.index) || mode.index < 0 ||
            mode.index >= dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING)
            return std::nullopt;
        if (args == 2) mode.type = parts[2];
        if (mode.type != "string" && mode.type != "int" && mode.type != "double" && mode.type != "array")
            return std::nullopt;
    } else if (name == "OVERRIDE" && args == 2 && !parts[1].empty()) {
        mode.kind = Override;
        mode.method = parts[1];
        // The third part is the XML of a single value. Wrapping it in a complete response lets the
        // library parse and check it, and bad XML rejects the whole mode text.
        xmlrpc_c::rpcOutcome outcome;
        try {
            xmlrpc_c::xml::parseResponse("<?xml version=\"1.0\"?><methodResponse><params><param>" + parts[2] +
                                             "</param></params></methodResponse>",
                                         &outcome);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!outcome.succeeded()) return std::nullopt;
        mode.reply = std::make_shared<const xmlrpc_c::value>(outcome.getResult());
    } else {
        return std::nullopt;
    }
    return mode;
}

// ---- methods ----
struct WheelSim::Method {
    // Parameters acceptable in strict mode.
    std::function<bool(const xmlrpc_c::paramList&)> check;
    // Runs under mMutex and gives the reply value; a refusal throws
    // xmlrpc_c::fault.
    std::function<xmlrpc_c::value(WheelSim&, const xmlrpc_c::paramList&)> run;
    bool privileged = false;  // the last parameter is the access code
};

// The table is built once, on the first call, and shared by every simulator, so entries keep no
// state of their own and work on the WheelSim passed in. Handle runs them with mMutex held, which
// is why they touch members directly and must not call the public methods that lock it.
const std::map<std::string, WheelSim::Method>& WheelSim::Methods() {
    using P = const xmlrpc_c::paramList&;
    // Captures the signature by value, since the returned function lives in the static table long
    // after this call has ended.
    auto sig = [](std::string signature) { return [signature](P p) { return HasTypes(p, signature); }; };
    auto zero = [](WheelSim&, P) { return Zero(); };
    auto badParams = [](const std::string& method) {
        return xmlrpc_c::fault("bad parameters for " + method, xmlrpc_c::fault::CODE_TYPE);
    };
    static const std::map<std::string, Method> methods = {
        {"GetGameState",
         {[](P p) { return p.size() == 0 || (HasTypes(p, "i") && IntAt(p, 0) >= 0 && IntAt(p, 0) <= 3); },
          [](WheelSim& sim, P) -> xmlrpc_c::value { return GameStateReply(sim.mState); }}},
        {"GetCylinderState", {sig(""), [](WheelSim& sim, P) -> xmlrpc_c::value { return CylinderStateReply(sim.mState); }}},
        {"GameStart",
         {sig(""), [](WheelSim& sim, P) {
              // Only phase 20 can be started. In any other phase the call still answers 0 and
              // changes nothing.
              if (sim.mState.phase == 20) sim.EnterPhase(21);
              return Zero();
          }}},
        {"PauseSA", {sig(""), [](WheelSim& sim, P) { return sim.mPaused = true, Zero(); }}},
        {"ResumeSA", {sig(""), [](WheelSim& sim, P) { return sim.mPaused = false, Zero(); }}},
        {"GameContinue", {sig("i"), [](WheelSim&, P) { return Ints({0}); }}},
        {"RestartGame", {sig(""), [](WheelSim& sim, P) { return sim.EnterPhase(20), Zero(); }}},
        {"ResetSA",
         {sig(""), [](WheelSim& sim, P) {
              sim.mErrorMsLeft = 0;
              sim.EnterPhase(20);
              return Zero();
          }}},
        {"SetNextPhase", {sig("i"), [](WheelSim& sim, P p) { return sim.mPendingPhase = IntAt(p, 0), Zero(); }}},
        {"SetAfterGameFinishState",
         {sig("i"), [](WheelSim& sim, P p) { return sim.mState.afterGameFinishState = IntAt(p, 0), Zero(); }}},
        {"FinishGame",
         {sig("i"), [badParams](WheelSim& sim, P p) {
              const int n = IntAt(p, 0);
              // Tested here and not in the check function, so an impossible number is refused even
              // when strict mode is off. An accepted number waits until the move from phase 30 to
              // 31.
              if (n < 0 || n > sim.mState.MaxNumber()) throw badParams("FinishGame");
              sim.mForcedResult = n;
              return Zero();
          }}},
        {"GenerateStationEvent",
         {sig("ii"), [](WheelSim& sim, P p) {
              // Maps an event code to a bit number and whether that bit is set or cleared. Event 4
              // sets bit 2 (value 4) of doorByte and event 5 clears it. Codes outside the map are
              // accepted without effect.
              static const std::map<int, std::pair<int, bool>> kDoorEvents = {
                  {1, {1, true}}, {2, {1, false}}, {4, {2, true}}, {5, {2, false}}, {7, {3, true}}, {8, {3, false}}};
              const auto event = kDoorEvents.find(IntAt(p, 0));
              if (event != kDoorEvents.end()) {
                  const int bit = 1 << event->second.first;
                  sim.mState.doorByte = event->second.second ? (sim.mState.doorByte | bit) : (sim.mState.doorByte & ~bit);
              }
              return Zero();
          }}},
        {"SetBetCreditStatus", {sig("ii"), zero}},
        {"OpenCylinder", {sig(""), [](WheelSim& sim, P) { return sim.mState.statusByte |= 0x10, Zero(); }}},
        {"CloseCylinder", {sig(""), [](WheelSim& sim, P) { return sim.mState.statusByte &= ~0x10, Zero(); }}},
        {"StopCylinderDoor", {sig(""), zero}},
        {"RaiseDrum", {sig(""), zero}},
        {"StartBlow", {sig("ii"), [](WheelSim& sim, P p) { return sim.mState.blowTimeMs = IntAt(p, 0), Zero(); }}},
        {"SetMotorSpeed",
         {[](P p) { return HasTypes(p, "ii") && IntAt(p, 0) >= 0 && IntAt(p, 0) <= 65535; },
          [](WheelSim& sim, P p) { return sim.mState.wheelSpeed = std::min(255, IntAt(p, 0)), Zero(); }}},
        {"SetMotorSpeedRaw",
         {[](P p) { return HasTypes(p, "ii") && IntAt(p, 0) >= 0 && IntAt(p, 0) <= 255; },
          [](WheelSim& sim, P p) { return sim.mState.motorReg = IntAt(p, 0), Zero(); }}},
        {"IncCounters",
         {[](P p) { return HasTypes(p, "ii") && IntAt(p, 1) != 0; },
          [](WheelSim& sim, P p) {
              const int64_t total = sim.mCounters[IntAt(p, 0)] += IntAt(p, 1);
              return Ints({dvserver::LowHalf(total)});
          }}},
        {"ReverseSync", {sig("i"), zero}},
        {"RegisterWinValues", {[](P p) { return AllInts(AllParams(p), 38); }, zero}},
        {"RegisterMultipleWinValues",
         {[](P p) {
              // Needs at least one parameter, each of them an array of exactly 38 ints. The values
              // are checked and then dropped.
              const std::vector<xmlrpc_c::value> all = AllParams(p);
              return !all.empty() && std::all_of(all.begin(), all.end(), [](const xmlrpc_c::value& v) {
                  return v.type() == xmlrpc_c::value::TYPE_ARRAY &&
                         AllInts(xmlrpc_c::value_array(v).vectorValueValue(), 38);
              });
          },
          zero}},
        {"SetDateTime",
         {[](P p) {
              return HasTypes(p, "iiiiis") && ValidDate(IntAt(p, 0), IntAt(p, 1), IntAt(p, 2), IntAt(p, 3), IntAt(p, 4));
          },
          [](WheelSim& sim, P p) {
              // struct tm counts months from 0 and years from 1900, hence the two subtractions.
              std::tm wanted{};
              wanted.tm_mday = IntAt(p, 0);
              wanted.tm_mon = IntAt(p, 1) - 1;
              wanted.tm_year = IntAt(p, 2) - 1900;
              wanted.tm_hour = IntAt(p, 3);
              wanted.tm_min = IntAt(p, 4);
              // Leaves it to mktime to work out whether daylight saving time applies on that date.
              wanted.tm_isdst = -1;
              // Only the simulator's own offset moves; the system clock is never touched.
              sim.mClockOffset = static_cast<int64_t>(std::mktime(&wanted)) - static_cast<int64_t>(std::time(nullptr));
              return Zero();
          },
          true}},
        {"GetTimestamp",
         {sig(""), [](WheelSim& sim, P) {
              const int64_t now = static_cast<int64_t>(std::time(nullptr)) + sim.mClockOffset;
              // Keeps the low 32 bits of the time and sends them as a signed int, so a time past
              // 2147483647 shows up as a negative number.
              return Ints({0, static_cast<int>(static_cast<uint32_t>(now))});
          }}},
        {"RunScriptDetach",
         {[](P p) { return HasTypes(p, "ss") && !TextAt(p, 0).empty(); },
          [](WheelSim& sim, P p) { return sim.mScriptLog.push_back(TextAt(p, 0)), Zero(); }, true}},
        {"PopLogHistory",
         {sig(""), [](WheelSim& sim, P) -> xmlrpc_c::value {
              std::vector<xmlrpc_c::value> lines;
              for (const std::string& line : sim.mPendingLogLines) lines.push_back(xmlrpc_c::value_string(line));
              // Each line is handed out once: the queue is emptied as soon as the reply has been
              // built.
              sim.mPendingLogLines.clear();
              return xmlrpc_c::value_array(lines);
          }}},
        // Jackpots by name ("LEVEL1".."LEVEL4"), the same levels the status reply shows.
        {"jBet",
         {[](P p) { return HasTypes(p, "ssi") && IntAt(p, 2) >= 0; },
          [](WheelSim& sim, P p) {
              const int level = JackpotLevel(TextAt(p, 0));
              if (level < 0) return UnknownJackpot();
              // Integer division drops fractions of a cent: a bet of 250 adds 2, and a bet below
              // 100 adds nothing.
              sim.mState.pot[level] += IntAt(p, 2) * kBetSharePercent / 100;
              return Answer(0, "Bet accepted");
          }}},
        {"jGamble",
         {sig("ssii"), [](WheelSim& sim, P p) {
              const int level = JackpotLevel(TextAt(p, 0));
              if (level < 0) return Answer(-1, "unknown jackpot", 0);
              if (sim.mState.status[level] == "DISABLED") return Answer(0, "Jackpot disabled", 0);
              const int force = IntAt(p, 2);
              // A positive force wins outright and a negative one loses without drawing. With 0
              // the draw runs from 0 to 999999, so a probability of 250000 wins one time in four,
              // 0 cannot win and 1000000 always does.
              const bool win = force > 0 || (force == 0 && sim.Draw(0, kGambleOdds - 1) < IntAt(p, 3));
              if (!win) return Answer(0, "No win", 0);
              // Paid out; the pot reloads when the next game starts.
              sim.mState.status[level] = "WIN";
              return Answer(1, "Jackpot won", dvserver::LowHalf(sim.mState.pot[level]));
          }}},
        {"jOnOff",
         {sig("si"), [](WheelSim& sim, P p) {
              const int level = JackpotLevel(TextAt(p, 0));
              if (level < 0) return UnknownJackpot();
              sim.mState.status[level] = IntAt(p, 1) ? "ACTIVE" : "DISABLED";
              return Answer(0, "OK");
          }}},
        {"jReset",
         {sig("s"), [](WheelSim& sim, P p) {
              const int level = JackpotLevel(TextAt(p, 0));
              if (level < 0) return UnknownJackpot();
              // Back to the reload amount at once, without waiting for the next game as a win
              // does.
              sim.mState.pot[level] = sim.mState.reload[level];
              sim.mState.status[level] = "ACTIVE";
              return Answer(0, "OK");
          }}},
        {"jSetToValue",
         {[](P p) { return HasTypes(p, "si") && IntAt(p, 1) >= 0; },
          [](WheelSim& sim, P p) {
              const int level = JackpotLevel(TextAt(p, 0));
              if (level < 0) return UnknownJackpot();
              sim.mState.pot[level] = IntAt(p, 1);
              return Answer(0, "OK");
          }}},
        // Facts of the table.
        {"GetDoubleZero", {sig(""), [](WheelSim& sim, P) { return Ints({sim.mState.doubleZero ? 1 : 0}); }}},
        {"GetVideoStreamURL",
         {sig(""), [](WheelSim& sim, P) -> xmlrpc_c::value {
              return xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{xmlrpc_c::value_string(sim.mState.videoURL),
                                                                        xmlrpc_c::value_string(sim.mState.audioURL)});
          }}},
        {"GetParam",
         {sig("s"), [](WheelSim& sim, P p) -> xmlrpc_c::value { return ParamReply(sim.mState, TextAt(p, 0)); }}},
        {"GetStakes", {sig(""), [](WheelSim& sim, P) -> xmlrpc_c::value { return StakesReply(sim.mState); }}},
    };
    // Methods that share one body.
    static const std::map<std::string, Method> all = [&] {
        std::map<std::string, Method> out = methods;
        // One body serves both script methods. The text goes into mScriptLog whether or not a
        // reply has been set for it.
        const Method script{sig("ss"),
                            [](WheelSim& sim, P p) -> xmlrpc_c::value {
                                const std::string text = TextAt(p, 0);
                                sim.mScriptLog.push_back(text);  // recorded, never run
                                const auto exact = sim.mScriptReplies.find(text);
                                if (exact != sim.mScriptReplies.end()) return exact->second;
                                // With no exact match, a key that is a prefix of the text answers
                                // for it, so the key "backup" also covers "backup now". The first
                                // such key in the container's order wins.
                                for (const auto& [key, reply] : sim.mScriptReplies)
                                    if (text.compare(0, key.size(), key) == 0) return reply;
                                return Ints({0, 0});
                            },
                            true};
        out["RunScript"] = script;
        out["RunScriptUbuntu"] = script;
        // All four names write to the same log, so smsLog does not tell which of them was called.
        // The limit counts bytes, not characters, and applies only in strict mode.
        for (const char* name : {"SendSMSError", "SendSMSWarning", "SendSMSInfo", "SendSMS"})
            out[name] = Method{[](P p) { return HasTypes(p, "s") && TextAt(p, 0).size() <= kMaxSmsBytes; },
                               [](WheelSim& sim, P p) { return sim.mSmsLog.push_back(TextAt(p, 0)), Zero(); }};
        return out;
    }();
    return all;
}

// ---- lifetime ----
WheelSim::WheelSim(SimOptions options) : mOptions(std::move(options)), mRandom(mOptions.seed) {
    mState.wheelId = mOptions.wheelId;
    mState.doubleZero = mOptions.doubleZero;
    UpdateTimes();
}

WheelSim::~WheelSim() { stop(); }

// Returns the port actually bound, or -1 if a server is already running or could not be started.
// The tick thread starts only once the server is up, so a failed start leaves nothing to undo but
// the server object.
int WheelSim::start(int port) {
    if (mServer) return -1;
    mServer = std::make_unique<SimHttpServer>(
        [this](int connId, const std::string& path, const std::string& body) { return Handle(connId, path, body); });
    const int bound = mServer->Start(port);
    if (bound < 0) {
        mServer.reset();
        return -1;
    }
    mStopTick = false;
    mTickThread = std::thread([this] { TickLoop(); });
    return bound;
}

// Must be called without mMutex held, because the tick thread needs that lock to finish the pass
// that join waits for. Calling it again does no harm to the thread or the server, but a recorder
// gets Stopped on every call, including the one from the destructor.
void WheelSim::stop() {
    mStopTick = true;
    if (mTickThread.joinable()) mTickThread.join();
    if (mServer) mServer->Stop();
    mServer.reset();
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRecorder) mRecorder->Stopped(mState);
}

int WheelSim::port() const { return mServer ? mServer->Port() : -1; }

// ---- requests ----
FaultMode WheelSim::ModeOf(const std::string& method) const {
    const auto own = mModes.find(method);
    if (own != mModes.end()) return own->second;
    const auto any = mModes.find("*");
    return any != mModes.end() ? any->second : FaultMode{};
}

// Call with mMutex held: it keeps the sequence numbers in the same order as the records. The
// notification wakes waitForCalls, which then counts again.
void WheelSim::Log(int connId, const std::string& method, const std::string& params, const std::string& outcome) {
    CallRecord record;
    record.seq = mNextSeq++;
    record.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStarted)
                    .count();
    record.connId = connId;
    record.method = method;
    record.params = params;
    record.outcome = outcome;
    mCalls.push_back(std::move(record));
    mCallsChanged.notify_all();
}

// Requests to another path get a 404 and leave no trace in the call log. Everything else is logged
// once, with its outcome.
SimHttpServer::Reply WheelSim::Handle(int connId, const std::string& path, const std::string& body) {
    SimHttpServer::Reply reply;
    if (path != "/RPC2") {
        reply.kind = SimHttpServer::Reply::HttpError;
        reply.status = 404;
        return reply;
    }
    std::string method;
    xmlrpc_c::paramList params;
    try {
        xmlrpc_c::xml::parseCall(body, &method, &params);
    } catch (const std::exception&) {
        reply.body = FaultXml(-32700, "parse error");
        std::lock_guard<std::mutex> lock(mMutex);
        Log(connId, "", "", "fault");
        return reply;
    }

    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = Methods().find(method);
    const bool privileged = found != Methods().end() && found->second.privileged;
    bool codeOk = false;
    std::string described;
    for (std::size_t i = 0; i < params.size(); ++i) {
        // For a privileged method, a string in last place is taken as the access code. The log
        // then gets only a marker for right or wrong, never the code itself. If the last parameter
        // is not a string, codeOk stays false.
        const bool isCode = privileged && i + 1 == params.size() && params[i].type() == xmlrpc_c::value::TYPE_STRING;
        if (isCode) codeOk = TextAt(params, static_cast<int>(i)) == mOptions.accessCode;
        described += (i ? "," : "") + (isCode ? std::string(codeOk ? "<code ok>" : "<code bad>") : Describe(params[i]));
    }

    // Applied before the method is looked up, so these faults also hit unknown methods and calls
    // with bad parameters. The modes not listed here take the normal path and act on the finished
    // reply.
    const FaultMode mode = ModeOf(method);
    switch (mode.kind) {
        case FaultMode::Fault:
            Log(connId, method, described, "fault");
            reply.body = FaultXml(mode.code, mode.text);
            return reply;
        case FaultMode::Hang:
            Log(connId, method, described, "hung");
            reply.kind = SimHttpServer::Reply::Hang;
            return reply;
        case FaultMode::Drop:
            Log(connId, method, described, "dropped");
            reply.kind = SimHttpServer::Reply::Drop;
            return reply;
        case FaultMode::HttpError:
            Log(connId, method, described, "http-error");
            reply.kind = SimHttpServer::Reply::HttpError;
            reply.status = mode.code;
            return reply;
        case FaultMode::Refuse:  // a request that slipped in while the port closes
            Log(connId, method, described, "dropped");
            reply.kind = SimHttpServer::Reply::Drop;
            return reply;
        default:
            break;
    }

    try {
        // The order of the tests decides which fault a caller sees: an unknown method first, then
        // bad parameters, then a wrong access code.
        if (found == Methods().end()) throw xmlrpc_c::fault("method not found", static_cast<xmlrpc_c::fault::code_t>(-506));
        if (mOptions.strict && !found->second.check(params))
            throw xmlrpc_c::fault("bad parameters for " + method, static_cast<xmlrpc_c::fault::code_t>(-501));
        if (privileged && !codeOk) throw xmlrpc_c::fault("access denied", static_cast<xmlrpc_c::fault::code_t>(2));
        // A fixed reply takes the place of the method's body, so the state does not change. It
        // comes after the tests above and therefore cannot make an unknown method answer.
        const auto fixed = mReplyOverrides.find(method);
        const xmlrpc_c::value result = fixed != mReplyOverrides.end() ? fixed->second : found->second.run(*this, params);
        reply.body = ValueXml(method == "GetGameState" ? Malformed(result, mode) : result);
        // Only successful replies are delayed; a fault thrown above skips this line and goes out
        // at once.
        reply.delayMs = mode.kind == FaultMode::Delay ? mode.ms : 0;
        Log(connId, method, described, reply.delayMs ? "delayed" : "ok");
    } catch (const xmlrpc_c::fault& fault) {
        reply.body = FaultXml(fault.getCode(), fault.getDescription());
        Log(connId, method, described, "fault");
    } catch (const std::exception&) {
        reply.body = FaultXml(-500, "internal error");
        Log(connId, method, described, "fault");
    }
    return reply;
}

// ---- game cycle ----
int WheelSim::PhaseLengthMs(int phase) const {
    const bool fast = mOptions.profile == Profile::Fast;
    switch (phase) {
        case 20: return fast ? 200 : 2000;
        case 21: return fast ? 100 : 1000;
        case 22: return fast ? 1000 : 15000;
        case 30: return fast ? 500 : 8000;
        case 31: return fast ? 300 : 3000;
        case 40: return fast ? 500 : 5000;
        default: return 0;
    }
}

int WheelSim::Draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }

// Works out the stage times shown in the state from the phase and the time spent in it. It has to
// run again after any change to phase, profile or error time.
void WheelSim::UpdateTimes() {
    const int phase = mState.phase;
    int length = PhaseLengthMs(phase);
    int left = length - mPhaseElapsedMs;
    // Phases 21 and 22 count down as one. In the fast profile the stage lasts 1100 ms: 40 ms into
    // phase 21 there are 1060 ms left, and 40 ms into phase 22 there are 960.
    if (phase == 21 || phase == 22) {  // one betting stage
        length = PhaseLengthMs(21) + PhaseLengthMs(22);
        left = (phase == 21 ? length : PhaseLengthMs(22)) - mPhaseElapsedMs;
    }
    if (mErrorMsLeft > 0) length = left = 0;
    // The length is never below 1 and the time left never below 0, even during an error, when both
    // were just set to 0.
    mState.stageLengthMs = std::max(1, length);
    mState.stageMsLeft = std::max(0, left);
}

// Does the work that belongs to a phase change, beyond setting the number: drawing the result,
// paying into pots, starting a game and telling the recorder. setPhase and setGame bypass all of
// it.
void WheelSim::EnterPhase(int phase) {
    const int previous = mState.phase;
    // Only the step from 30 to 31 draws a result. Reaching 31 by another route reports the
    // previous mResult again.
    if (previous == 30 && phase == 31) {
        // The result is drawn as the ball settles, before 31 reports it.
        mResult = mForcedResult.value_or(Draw(0, mState.MaxNumber()));
        // A forced result counts for one game only. The random draw above is made even when its
        // value is not used, because value_or evaluates its argument, so forcing a number does not
        // shift the draws that follow.
        mForcedResult.reset();
        mState.history.push_back(mResult);
        while (mState.history.size() > SimState::kHistoryLength) mState.history.pop_front();
        mState.ballLaps = Draw(8, 14);
        mState.blowTimeMs = Draw(900, 1500);
        const int level = mState.jackpotGame;
        // A win needs a jackpot level from 1 to 4 that is not DISABLED and a result equal to the
        // lucky number. The WIN mark stays until phase 20 reloads the pot.
        const bool won =
            level >= 1 && level <= 4 && mState.status[level - 1] != "DISABLED" && mResult == mState.luckyNumber;
        if (won) mState.status[level - 1] = "WIN";
        if (mRecorder) mRecorder->Result(mState, mResult, won ? level : 0);
    }
    mState.phase = phase;
    mPhaseElapsedMs = 0;
    switch (phase) {
        case 20: {
            // Entering 20 again before any time has been counted in the cycle keeps the game id,
            // so a restart right at the beginning does not use up a number.
            const bool newGame = previous != 20 || mCycleMs > 0;
            if (newGame) ++mState.gameId;
            mCycleMs = 0;
            mState.winNumber = -1;
            mState.inPosition = 0;
            mState.cylWin = 255;
            for (std::size_t level = 0; level < 4; ++level) {
                // Must come before the increment below: a pot that was won restarts at its reload
                // value and then grows for the new game like the others.
                if (mState.status[level] == "WIN") {
                    mState.status[level] = "ACTIVE";
                    mState.pot[level] = mState.reload[level];
                }
                if (mState.status[level] != "DISABLED") mState.pot[level] += kPotIncrement[level];
            }
            {
                const int roll = Draw(0, 99);
                // Of the rolls 0 to 99, 30 pick level 1, 20 pick level 2 and 10 pick level 3; the
                // remaining 40 mean no jackpot game. Level 4 is not drawn here and comes only from
                // setJackpotGame or forceJackpotWin.
                mState.jackpotGame = roll < 30 ? 1 : roll < 50 ? 2 : roll < 60 ? 3 : 0;
                mState.luckyNumber = mState.jackpotGame ? Draw(0, mState.MaxNumber()) : 0;
            }
            // Comes last because the recorder may replace the game id, the pots and the jackpot
            // choice made above.
            if (newGame) RecordNewGame();
            break;
        }
        case 31:
            mState.winNumber = mResult;
            mState.cylWin = mResult;
            mState.inPosition = 1;
            break;
        case 40: {
            const int betting = PhaseLengthMs(21) + PhaseLengthMs(22);
            int cycle = 0;
            for (int p : kCycle) cycle += PhaseLengthMs(p);
            // Whole seconds, rounded down. The normal profile gives 34 for the game and 16 for
            // betting; the fast one has 2600 ms and 1100 ms, which become 2 and 1.
            mState.lastFullGameTime = cycle / 1000;
            mState.lastFullBetTime = betting / 1000;
            break;
        }
        default:
            break;
    }
    UpdateTimes();
}

// Moves on by one phase at once, whether or not the simulator is paused or running by itself.
// Phase 40 and any phase outside the cycle lead to 20.
void WheelSim::step() {
    std::lock_guard<std::mutex> lock(mMutex);
    const int* at = std::find(std::begin(kCycle), std::end(kCycle), mState.phase);
    EnterPhase(at == std::end(kCycle) || at + 1 == std::end(kCycle) ? 20 : *(at + 1));
}

// Called by the tick thread with mMutex held. The order sets the priority: a restart hold stops
// everything, a running error comes next, then a requested phase, and only then does ordinary time
// pass.
void WheelSim::Advance(int elapsedMs) {
    if (mRestartPhase) return;  // held until cleared
    if (mErrorMsLeft > 0) {
        mErrorMsLeft -= elapsedMs;
        if (mErrorMsLeft <= 0) {
            // The same bit that triggerError sets for code 81; it goes off when the error time
            // runs out.
            mState.doorByte &= ~0x02;
            EnterPhase(20);
        }
        return;
    }
    if (mPendingPhase) {
        const int next = *mPendingPhase;
        mPendingPhase.reset();
        EnterPhase(next);
        return;
    }
    mPhaseElapsedMs += elapsedMs;
    mCycleMs += elapsedMs;
    // Time beyond the phase length is not carried over, since EnterPhase starts again at 0. A
    // phase can therefore last slightly longer than its nominal length.
    if (mPhaseElapsedMs >= PhaseLengthMs(mState.phase)) {
        const int* at = std::find(std::begin(kCycle), std::end(kCycle), mState.phase);
        EnterPhase(at == std::end(kCycle) || at + 1 == std::end(kCycle) ? 20 : *(at + 1));
    } else {
        UpdateTimes();
    }
}

void WheelSim::TickLoop() {
    auto last = std::chrono::steady_clock::now();
    while (!mStopTick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        const auto now = std::chrono::steady_clock::now();
        // Measures the real time since the last pass, because sleep_for may take longer than the
        // tick it was asked for.
        const int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        // Moves on even while paused, so the time spent paused is not added to the phase when play
        // resumes.
        last = now;
        std::lock_guard<std::mutex> lock(mMutex);
        if (mOptions.autoRun && !mPaused) Advance(elapsed);
    }
}

// ---- control ----
void WheelSim::setMode(const std::string& method, const FaultMode& mode) {
    // Fixed replies live in mReplyOverrides and not in mModes, so setting Normal does not remove
    // them; setReply without a value does. This branch comes before the lock because setReply
    // takes mMutex itself.
    if (mode.kind == FaultMode::Override) {
        if (mode.reply) setReply(mode.method.empty() ? method : mode.method, *mode.reply);
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mode.kind == FaultMode::Refuse) {
        // Refusing concerns the whole port, so the mode is stored under "*" whatever method was
        // named.
        mModes["*"] = mode;
        if (mServer) mServer->SetRefusing(true);
        return;
    }
    const bool wasRefusing = ModeOf("*").kind == FaultMode::Refuse;
    // Normal removes the method's own entry, after which the "*" mode applies to it again if there
    // is one.
    if (mode.kind == FaultMode::Normal) mModes.erase(method);
    else mModes[method] = mode;
    // Only a new mode for "*" opens the port again; changing a single method leaves it refusing.
    if (wasRefusing && method == "*" && mServer) mServer->SetRefusing(false);
}

void WheelSim::releaseHangs() {
    if (mServer) mServer->ReleaseHangs();
}

void WheelSim::setAuto(bool autoRun) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOptions.autoRun = autoRun;
}

void WheelSim::setProfile(Profile profile) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOptions.profile = profile;
    // The time already spent in the phase is kept, so switching to the shorter profile can end the
    // phase on the next tick.
    UpdateTimes();
}

// Sets the number alone: no result is drawn, no game begins and no pot changes. Use step to get
// the effects of a phase change.
void WheelSim::setPhase(int phase) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.phase = phase;
    mPhaseElapsedMs = 0;
    UpdateTimes();
}

void WheelSim::setGame(int gameId, int phase, int number) {
    std::lock_guard<std::mutex> lock(mMutex);
    // A fixed GAME_ID field set earlier would otherwise remain alongside the id given here.
    mState.fieldOverrides.erase(dvserver::GAME_ID);
    mState.gameId = gameId;
    mState.phase = phase;
    mState.winNumber = number;
    mPhaseElapsedMs = 0;
    UpdateTimes();
}

void WheelSim::setWinNumber(int number) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.winNumber = number;
}

void WheelSim::setPot(int level, int64_t cents) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Levels count from 1 here but from 0 in the arrays. A level outside 1 to 4 is ignored without
    // notice.
    if (level >= 1 && level <= 4) mState.pot[level - 1] = cents;
}

void WheelSim::setStatus(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Any text is stored, but the game acts only on "WIN" and "DISABLED"; other texts count as an
    // enabled level.
    if (level >= 1 && level <= 4) mState.status[level - 1] = text;
}

void WheelSim::setJackpotGame(int level, int lucky) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.jackpotGame = level;
    mState.luckyNumber = lucky;
}

void WheelSim::setDoorByte(int bits) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.doorByte = bits;
}

void WheelSim::setField(int index, const xmlrpc_c::value& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    // xmlrpc-c values cannot be assigned once made: replace the entry.
    mState.fieldOverrides.erase(index);
    mState.fieldOverrides.emplace(index, value);
}

void WheelSim::clearFields() {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.fieldOverrides.clear();
}

void WheelSim::setScriptReply(const std::string& key, const xmlrpc_c::value& reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScriptReplies[key] = reply;
}

void WheelSim::setReply(const std::string& method, std::optional<xmlrpc_c::value> reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    // An xmlrpc_c::value cannot be assigned to once it holds one.
    mReplyOverrides.erase(method);
    if (reply) mReplyOverrides.emplace(method, *reply);
}

void WheelSim::setStreamURLs(const std::string& videoURL, const std::string& audioURL) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.videoURL = videoURL;
    mState.audioURL = audioURL;
}

void WheelSim::setParam(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.params[name] = value;
}

void WheelSim::pushLogLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPendingLogLines.push_back(text);
}

// Reports the game in progress to the new recorder right away instead of waiting for the next one.
// A null pointer detaches the recorder. The recorder is called with mMutex held, so it must not
// call back into methods that lock it.
void WheelSim::setRecorder(std::shared_ptr<GameRecorder> recorder) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecorder = std::move(recorder);
    RecordNewGame();
}

void WheelSim::RecordNewGame() {
    if (!mRecorder) return;
    if (const std::optional<int> id = mRecorder->NewGame(mState)) mState.gameId = *id;
    // When the recorder reports shared pots, the simulator's own jackpot game is switched off:
    // with level 0, the win test in EnterPhase cannot succeed.
    if (mRecorder->SharedPots(mState.pot)) {
        mState.jackpotGame = 0;
        mState.luckyNumber = 0;
    }
}

// Takes effect at the next move from phase 30 to 31. A number the wheel does not have is ignored,
// and an earlier forced number then stays in place.
void WheelSim::forceResult(int number) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (number >= 0 && number <= mState.MaxNumber()) mForcedResult = number;
}

// Makes the coming result and the lucky number equal, keeping a number that was already forced.
// Call it after phase 20 has begun and before phase 31, since entering 20 draws a new level and
// lucky number. A DISABLED level still does not win.
void WheelSim::forceJackpotWin(int level) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (level < 1 || level > 4) return;
    if (!mForcedResult) mForcedResult = Draw(0, mState.MaxNumber());
    mState.jackpotGame = level;
    mState.luckyNumber = *mForcedResult;
}

// Shows the code as the phase and holds it for at least one second, even if seconds is 0 or
// negative. The countdown runs in Advance, so it stands still while the simulator is paused;
// afterwards phase 20 begins.
void WheelSim::triggerError(int code, int seconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState.phase = code;
    mErrorMsLeft = std::max(1, seconds) * 1000;
    if (code == 81) mState.doorByte |= 0x02;
    UpdateTimes();
}

// Code 0 ends a hold and is accepted even when there is none; phase 20 is entered only if there
// was one. Any other code must be one of the four listed and needs allowRestart, or the result is
// false and nothing changes.
bool WheelSim::requestRestart(int code) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (code == 0) {
        if (mRestartPhase) EnterPhase(20);
        mRestartPhase = 0;
        return true;
    }
    if (!mOptions.allowRestart || (code != 100 && code != 101 && code != 106 && code != 107)) return false;
    mRestartPhase = code;
    mState.phase = code;
    return true;
}

// ---- observation ----
std::vector<CallRecord> WheelSim::calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

void WheelSim::clearCalls() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
}

// Waits until the log holds at least count calls to the method, or to any method if the name is
// empty, and returns false on timeout. Calls logged earlier count too, so use clearCalls first to
// wait for new ones. The lock is released while waiting, which lets Handle add records.
bool WheelSim::waitForCalls(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCallsChanged.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(mCalls.begin(), mCalls.end(), [&](const CallRecord& call) {
                   return method.empty() || call.method == method;
               })) >= count;
    });
}

// Returns a copy taken under the lock, so its fields belong to the same moment and do not change
// as the game goes on.
SimState WheelSim::state() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

std::vector<std::string> WheelSim::scriptLog() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mScriptLog;
}

std::vector<std::string> WheelSim::smsLog() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSmsLog;
}

}  // namespace wheelsim
