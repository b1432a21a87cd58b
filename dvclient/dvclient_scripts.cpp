// The controller's messages, clock, scripts and log lines, and the reading
// and writing of one parameter in a text file on the controller.

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "dvclient/dvclient_cmd.h"
#include "dvclient/dvclient_drv_l.h"

namespace dvclientdrv {
namespace {

// Limit for messages built by Format; texts handed straight to SendText are not measured against
// it.
constexpr std::size_t kMaxMessageBytes = 1023;
// Longest shell line Bounded lets through: 1023 bytes pass, 1024 are refused.
constexpr std::size_t kMaxLineBytes = 1023;
constexpr uint32_t kMaxScriptTimeoutMs = 60000;  // an attempt blocks the client thread this long

std::mutex gAccessCodeMutex;  // guards gAccessCode
std::string gAccessCode = "tz7mq3vd";

// printf into a text of at most kMaxMessageBytes, never cutting a UTF-8
// character in two; false when the format fails.
bool Format(std::string& out, const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up the list it walks, so it gets a copy and args stays fresh for the
    // pass that writes.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) return false;
    // One byte more than the text, since vsnprintf also writes a closing zero; the resize below
    // drops it again.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
    // text[length] is the first byte left out. While it is a continuation byte the cut moves back:
    // for a three-byte character at 1022 to 1024 it goes from 1023 to 1022, so the whole character
    // is dropped.
    std::size_t length = std::min(text.size(), kMaxMessageBytes);
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    text.resize(length);
    out = std::move(text);
    return true;
}

int SendText(ThInst h, const char* method, const std::string& message) {
    if (!h) return -1;
    try {
        return QueueCommand(h, method, TRpcValue(TRpcValue::Array{TRpcValue(message)}));
    } catch (...) {
        return -1;
    }
}

// Swallowing exceptions here matters to the variadic callers: each must still reach its va_end
// after this returns.
int SendFormatted(ThInst h, const char* method, const char* format, va_list args) {
    if (!h || !format) return -1;
    try {
        std::string message;
        if (!Format(message, format, args)) return -1;
        return SendText(h, method, message);
    } catch (...) {
        return -1;
    }
}

// The access code is read when the input is built, so a later SetAccessCode does not alter a
// command already prepared.
TRpcValue ScriptInput(const std::string& script) {
    return TRpcValue(TRpcValue::Array{TRpcValue(script), TRpcValue(AccessCode())});
}

// Failures come back in the same string as the output, as "!...!" markers, so callers must compare
// the text. A null handle or empty script gives an empty string and no call.
std::string RunScript(ThInst h, const char* method, const std::string& script, uint32_t timeoutMs) {
    auto* p = static_cast<TMyData*>(h);
    if (!p || script.empty()) return {};
    try {
        // Capped before the limits are built, so both time values follow the cap: 90000 becomes
        // 60000 ms and 61.0 s, while 5000 gives 6.0 s.
        timeoutMs = std::min(timeoutMs, kMaxScriptTimeoutMs);
        TRpcValue reply;
        switch (CallSync(p, method, ScriptInput(script), {10, timeoutMs, 1.0 + timeoutMs / 1000.0}, reply)) {
            case TCallEnd::QueueFull: return "!Error2!";
            case TCallEnd::TimedOut: return "!timeout!";
            case TCallEnd::Fault: return "!Error3!";
            case TCallEnd::Done: break;
        }
        if (!reply.IsArray()) return "!Error1!";
        // Element 0 must be 0 for success, and the size test before it keeps an empty array from
        // being indexed. The output is element 2: a successful reply of two elements gives
        // "!NoData!", one of a single element counts as an error.
        if (reply.size() < 1 || ReplyInt(reply, 0) != 0 || reply.size() < 2) return "!Error3!";
        return reply.size() > 2 ? ReplyText(reply, 2) : "!NoData!";
    } catch (...) {
        return "!Error1!";
    }
}

// Text the shell passes on unchanged, as one word.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// With a prefix of these characters the text reads as literal in a sed
// basic regular expression (delimiter "/") or replacement.
std::string Escape(const std::string& text, const std::string& special) {
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

bool HasControl(const std::string& text) {
    // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative and taken for control
    // characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// File and parameter names that are not empty, hold no control character
// and cannot read as an option.
bool NameOK(const std::string& name) { return !name.empty() && name[0] != '-' && !HasControl(name); }

// Refuses a long line instead of cutting it, because a shortened shell command could still run and
// do something else.
std::optional<std::string> Bounded(std::string line) {
    if (line.size() > kMaxLineBytes) return std::nullopt;
    return line;
}

}  // namespace

void SetAccessCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(gAccessCodeMutex);
    gAccessCode = code;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// code.
std::string AccessCode() {
    std::lock_guard<std::mutex> lock(gAccessCodeMutex);
    return gAccessCode;
}

// pText is a printf format, so text that may contain a percent sign has to go through "%s".
int SendSMSError(ThInst h, const char* pText, ...) {
    va_list args;
    va_start(args, pText);
    const int result = SendFormatted(h, "SendSMSError", pText, args);
    va_end(args);
    return result;
}

// Message is sent as it stands and percent signs mean nothing in it; the variant ending in f
// formats.
int SendSMSWarnig(ThInst h, const std::string& Message) { return SendText(h, "SendSMSWarning", Message); }
int SendSMSWarnigf(ThInst h, const char* pText, ...) {
    va_list args;
    va_start(args, pText);
    const int result = SendFormatted(h, "SendSMSWarning", pText, args);
    va_end(args);
    return result;
}

int SendSMSInfo(ThInst h, const std::string& Message) { return SendText(h, "SendSMSInfo", Message); }
int SendSMSInfof(ThInst h, const char* pText, ...) {
    va_list args;
    va_start(args, pText);
    const int result = SendFormatted(h, "SendSMSInfo", pText, args);
    va_end(args);
    return result;
}

int SendSMS(ThInst h, const std::string& Message) { return SendText(h, "SendSMS", Message); }
int SendSMSf(ThInst h, const char* pText, ...) {
    va_list args;
    va_start(args, pText);
    const int result = SendFormatted(h, "SendSMS", pText, args);
    va_end(args);
    return result;
}

// The parameters run from minute to year, but the command carries day, month, year, hour, minute
// and then the access code. No range is checked here.
int SetTime(ThInst h, int16_t minute, int16_t hour, int16_t day, int16_t month, int16_t year) {
    if (!h) return -1;
    try {
        return QueueCommand(h, "SetDateTime",
                            TRpcValue(TRpcValue::Array{TRpcValue(int{day}), TRpcValue(int{month}), TRpcValue(int{year}),
                                                       TRpcValue(int{hour}), TRpcValue(int{minute}),
                                                       TRpcValue(AccessCode())}));
    } catch (...) {
        return -1;
    }
}

// Results other than a timestamp: -1 for a null handle or an exception, -2 for a full queue, 0
// when communication is down, the call times out or it faults.
int64_t CurrentTimestamp(ThInst h) {
    auto* p = static_cast<TMyData*>(h);
    if (!p) return -1;
    if (!IsServerCommunicationOK(h)) return 0;
    try {
        TRpcValue reply;
        switch (CallSync(p, "GetTimestamp", TRpcValue(), TSyncLimits{}, reply)) {
            case TCallEnd::QueueFull: return -2;
            case TCallEnd::TimedOut:
            case TCallEnd::Fault: return 0;
            case TCallEnd::Done: break;
        }
        return ReplyInt(reply, 1);
    } catch (...) {
        return -1;
    }
}

// Returns the result of QueueCommand, not the script's output; no reply is read here.
int ExecuteBashScriptDetach(ThInst h, const std::string& Script) {
    if (!h || Script.empty()) return -1;
    try {
        return QueueCommand(h, "RunScriptDetach", ScriptInput(Script));
    } catch (...) {
        return -1;
    }
}

std::string ExecuteBashScript(ThInst h, const std::string& Script, uint32_t TimeoutMS) {
    return RunScript(h, "RunScript", Script, TimeoutMS);
}

std::string ExecuteBashScriptUbuntu(ThInst h, const std::string& Script, uint32_t TimeoutMS) {
    return RunScript(h, "RunScriptUbuntu", Script, TimeoutMS);
}

std::string PopLogHistory(ThInst h, uint32_t TimeoutMS) {
    auto* p = static_cast<TMyData*>(h);
    if (!p) return {};
    try {
        TRpcValue reply;
        // Integer division, so whole seconds plus one: 2500 ms gives 3 and 999 ms gives 1.
        const double attemptSeconds = TimeoutMS / 1000 + 1;
        switch (CallSync(p, "PopLogHistory", TRpcValue(), {10, TimeoutMS, attemptSeconds}, reply)) {
            case TCallEnd::QueueFull: return "!Error2!";
            case TCallEnd::TimedOut: return "!timeout!";
            case TCallEnd::Fault: return "!Error3!";
            case TCallEnd::Done: break;
        }
        if (!reply.IsArray()) return "!Error1!";
        std::string lines;
        // Elements are joined with no separator; an empty array gives an empty string.
        for (const TRpcValue& line : reply.AsArray()) lines += line.AsString();
        return lines;
    } catch (...) {
        return "!Error1!";
    }
}

std::optional<std::string> SetFileParamLine(const std::string& FileName, const std::string& ParamName,
                                            const std::string& NewValue, bool IsString,
                                            const std::string& PrependString, const std::string& AppendString) {
    if (!NameOK(FileName) || !NameOK(ParamName) || NewValue.empty()) return std::nullopt;
    // A newline in any of these would end the one-line sed command early.
    for (const std::string* text : {&NewValue, &PrependString, &AppendString})
        if (HasControl(*text)) return std::nullopt;
    const std::string quote = IsString ? "\"" : "";
    // Replaces the whole matched line, including whatever followed the old value. With ParamName
    // volume=, NewValue 5 and IsString, the line becomes volume="5". Without a matching line
    // nothing is added.
    const std::string replacement = ParamName + quote + PrependString + NewValue + AppendString + quote;
    // Plain-text match at the line start with at least one more character;
    // bytes, not characters, so any encoding matches.
    const std::string script =
        "s/^" + Escape(ParamName, "\\.[*^$/") + "..*$/" + Escape(replacement, "\\&/") + "/";
    const std::string file = ShellQuote(FileName);
    // The shell empties the target before sed starts, so sed must read from a copy. If sed fails,
    // the copy stays, as rm runs only after success.
    const std::string temp = ShellQuote(FileName + "_TMP");
    // Each step only after the one before succeeded: a failed copy must not
    // empty the file.
    return Bounded("cp -f -- " + file + " " + temp + " && LC_ALL=C sed -e " + ShellQuote(script) + " -- " + temp +
                   " > " + file + " && rm -f -- " + temp);
}

std::optional<std::string> GetFileParamLine(const std::string& FileName, const std::string& ParamName, bool IsString,
                                            const std::string& ParseFields) {
    if (!NameOK(FileName) || !NameOK(ParamName) || HasControl(ParseFields)) return std::nullopt;
    // The character cut splits at. For volume="5" the quote makes field 2 the 5; for volume=5 with
    // ParamName volume= the equals sign does the same.
    const char separator = IsString ? '"' : ParamName.back();
    if (static_cast<unsigned char>(separator) >= 0x80) return std::nullopt;  // part of a longer character
    // The command substitution strips trailing newlines and printf adds none, so the value arrives
    // bare. The line's exit status is that of printf, even when grep finds nothing.
    return Bounded("printf '%s' \"$(grep -e " + ShellQuote(ParamName) + " -- " + ShellQuote(FileName) +
                   " | cut -d " + ShellQuote(std::string(1, separator)) + " -f " + ShellQuote(ParseFields) + ")\"");
}

// 0 means the line was built and passed to ExecuteBashScript, whose returned text is dropped; -1
// means a null handle, refused arguments or an exception.
int SetFileParam(ThInst h, const std::string& FileName, const std::string& ParamName, const std::string& NewValue,
                 bool IsString, const std::string& PrependString, const std::string& AppendString,
                 uint32_t TimeoutMS) {
    if (!h) return -1;
    try {
        const std::optional<std::string> line =
            SetFileParamLine(FileName, ParamName, NewValue, IsString, PrependString, AppendString);
        if (!line) return -1;
        ExecuteBashScript(h, *line, TimeoutMS);
        return 0;
    } catch (...) {
        return -1;
    }
}

std::string GetFileParam(ThInst h, const std::string& FileName, const std::string& ParamName, bool IsString,
                         const std::string& ParseFields, uint32_t TimeoutMS) {
    // Empty names give an empty string, whereas names GetFileParamLine refuses, such as one
    // starting with a dash, give "!Error1!".
    if (!h || FileName.empty() || ParamName.empty()) return {};
    try {
        const std::optional<std::string> line = GetFileParamLine(FileName, ParamName, IsString, ParseFields);
        if (!line) return "!Error1!";
        return ExecuteBashScript(h, *line, TimeoutMS);
    } catch (...) {
        return "!Error1!";
    }
}

}  // namespace dvclientdrv
