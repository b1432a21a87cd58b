/*
 * Turns a method name and a TRpcValue into an XML-RPC call, posts it over HTTP and turns the
 * answer back into a TRpcValue. execute wraps Exchange and keeps its outcome; Exchange writes the
 * XML with generateCall, lets curl collect the body in mBody through AppendBody, and hands a
 * status 200 body to parseResponse. The XML passes a scan of its i8 elements before xmlrpc-c sees
 * it. The curl handle and mBody are reused from call to call, so calls on one object must not
 * overlap. Exceptions of the XML library end as NoReply.
 */
#include "dvclient/TXmlRpcClient.h"

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/girerr.hpp>
#include <xmlrpc-c/xml.hpp>

namespace dvclientdrv {
namespace {

// A reply larger than this is no status reply; the transfer is cut off.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

// Converts depth first, one recursive call per array element or struct member. The xmlrpc-c
// accessors may throw; parseResponse catches that. A cstruct is a std::map, so struct members come
// out sorted by name and not in the order of the reply.
TRpcValue FromXmlRpc(const xmlrpc_c::value& value) {
    switch (value.type()) {
        case xmlrpc_c::value::TYPE_INT:
            return TRpcValue(static_cast<int>(xmlrpc_c::value_int(value)));
        case xmlrpc_c::value::TYPE_DOUBLE:
            return TRpcValue(static_cast<double>(xmlrpc_c::value_double(value)));
        case xmlrpc_c::value::TYPE_STRING:
            return TRpcValue(static_cast<std::string>(xmlrpc_c::value_string(value)));
        case xmlrpc_c::value::TYPE_ARRAY: {
            TRpcValue::Array out;
            for (const xmlrpc_c::value& element : xmlrpc_c::value_array(value).vectorValueValue())
                out.push_back(FromXmlRpc(element));
            return TRpcValue(std::move(out));
        }
        case xmlrpc_c::value::TYPE_STRUCT: {
            TRpcValue::Struct out;
            for (const auto& [name, member] : static_cast<xmlrpc_c::cstruct>(xmlrpc_c::value_struct(value)))
                out.emplace_back(name, FromXmlRpc(member));
            return TRpcValue(std::move(out));
        }
        case xmlrpc_c::value::TYPE_I8:
            return TRpcValue::Int64(static_cast<int64_t>(xmlrpc_c::value_i8(value)));
        case xmlrpc_c::value::TYPE_BOOLEAN:
            return TRpcValue::Boolean(static_cast<bool>(xmlrpc_c::value_boolean(value)));
        case xmlrpc_c::value::TYPE_DATETIME:
            return TRpcValue::Other("dateTime.iso8601");
        case xmlrpc_c::value::TYPE_BYTESTRING:
            return TRpcValue::Other("base64");
        case xmlrpc_c::value::TYPE_NIL:
            return TRpcValue::Other("nil");
        default:
            return TRpcValue::Other();
    }
}

// The reverse of FromXmlRpc for outgoing parameters, but not a full mirror: Invalid and Other both
// leave as nil, because Other holds just a type name and no content to send.
xmlrpc_c::value ToXmlRpc(const TRpcValue& value) {
    switch (value.GetType()) {
        case TRpcValue::Type::Int:
            return xmlrpc_c::value_int(value.AsInt());
        case TRpcValue::Type::Double:
            return xmlrpc_c::value_double(value.AsDouble());
        case TRpcValue::Type::String:
            return xmlrpc_c::value_string(value.AsString());
        case TRpcValue::Type::Array: {
            xmlrpc_c::carray out;
            for (const TRpcValue& element : value.AsArray()) out.push_back(ToXmlRpc(element));
            return xmlrpc_c::value_array(out);
        }
        case TRpcValue::Type::Struct: {
            xmlrpc_c::cstruct out;
            // Assignment by name into a map: if the Struct vector holds a name twice, the later
            // member wins.
            for (const auto& [name, member] : value.AsStruct()) out[name] = ToXmlRpc(member);
            return xmlrpc_c::value_struct(out);
        }
        case TRpcValue::Type::Int64:
            return xmlrpc_c::value_i8(value.AsInt64());
        case TRpcValue::Type::Boolean:
            return xmlrpc_c::value_boolean(value.AsBoolean());
        default:
            return xmlrpc_c::value_nil();
    }
}

// xmlrpc-c 1.33 crashes while it reports an <i8> (or <ex:i8>) whose text
// it cannot read (its error message formats a wrong argument), so such a
// reply is refused before it reaches the library: every i8 element must be a
// bare start tag followed by plain digits within 64 bits (a sign allowed)
// and its end tag. A reply with a NUL byte (UTF-16 or
// UTF-32, which this byte scan cannot read) is refused as well.
bool IntegersReadable(const std::string& xml) {
    if (xml.find('\0') != std::string::npos) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (const char* name : {"<i8", "<ex:i8"}) {
        const std::size_t length = std::strlen(name);
        for (std::size_t at = xml.find(name); at != std::string::npos; at = xml.find(name, at + 1)) {
            std::size_t i = at + length;
            // The prefix search also hits longer names such as "<i8x", which are skipped here. A
            // text that ends right after "<i8" goes on and is refused at the check for '>'.
            if (i < xml.size() && xml[i] != '>' && xml[i] != '/' && !blank(xml[i])) continue;  // another name
            while (i < xml.size() && blank(xml[i])) ++i;
            if (xml.compare(i, 2, "/>") == 0) continue;  // empty: the library refuses it itself
            if (i >= xml.size() || xml[i] != '>') return false;
            ++i;
            const bool negative = i < xml.size() && xml[i] == '-';
            if (i < xml.size() && (xml[i] == '-' || xml[i] == '+')) ++i;
            // Starts after the sign. For "<i8>-42</i8>" negative is true, the digits are "42" and
            // the number rebuilt below is "-42".
            const std::size_t digits = i;
            while (i < xml.size() && xml[i] >= '0' && xml[i] <= '9') ++i;
            // Refuses an element without digits, and one with anything between the last digit and
            // the end tag, blanks included.
            if (i == digits || xml.compare(i, 2, "</") != 0) return false;
            std::string number = xml.substr(digits, i - digits);
            // The sign matters for the range: -9223372036854775808 fits into 64 bits, while the
            // same digits without the minus do not.
            if (negative) number.insert(0, 1, '-');
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would refuse a good number.
            errno = 0;
            std::strtoll(number.c_str(), nullptr, 10);
            if (errno == ERANGE) return false;
        }
    }
    return true;
}

// Curl calls this for each piece of the body as it arrives. Returning fewer bytes than were
// offered makes curl_easy_perform fail, which Exchange reports as NoReply. A body of exactly
// kMaxReplyBytes still passes.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxReplyBytes) return 0;  // ends the transfer with an error
    body->append(data, bytes);
    return bytes;
}

// Clients may be constructed on several threads at once; call_once lets one of them do curl's
// global setup while the others wait for it.
void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TXmlRpcClient::TXmlRpcClient(std::string host, int port, std::string path)
    : mUrl("http://" + host + ":" + std::to_string(port) + path) {
    GlobalInitOnce();
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    mCurl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, mUrl.c_str());
    // Signals would hit whatever thread the timer fires on; the limit is
    // enforced by curl's own poll loop instead.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect is not followed; its 3xx status then fails the check for 200 in Exchange.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    // Curl keeps this address for the life of the handle, so the object must stay where it is; the
    // deleted copy operations see to that.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &mBody);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // The wheel is reached at its own address only: proxy settings in the
    // environment (http_proxy, ALL_PROXY, ...) would send every call, access
    // code included, somewhere else.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // The asterisk matches every host, so none is reached through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
}

TXmlRpcClient::~TXmlRpcClient() { curl_easy_cleanup(static_cast<CURL*>(mCurl)); }

// An array is spread out: {1, "a"} becomes two parameters. To send one parameter that is itself an
// array, wrap it in an outer array of one element. May throw, which Exchange catches.
std::string TXmlRpcClient::generateCall(const std::string& method, const TRpcValue& params) {
    xmlrpc_c::paramList list;
    if (params.IsArray()) {
        for (const TRpcValue& element : params.AsArray()) list.add(ToXmlRpc(element));
    } else if (params.IsValid()) {
        list.add(ToXmlRpc(params));
    }
    std::string xml;
    xmlrpc_c::xml::generateCall(method, list, &xml);
    return xml;
}

// Writes faultCode and faultText for a fault only; after Ok or NoReply they still hold what the
// caller had in them, so LastFaultCode can belong to an earlier call.
TXmlRpcClient::TResult TXmlRpcClient::parseResponse(const std::string& xml, TRpcValue& result, int& faultCode,
                                                    std::string& faultText) {
    result = TRpcValue();
    if (!IntegersReadable(xml)) return TResult::NoReply;
    try {
        xmlrpc_c::rpcOutcome outcome;
        xmlrpc_c::xml::parseResponse(xml, &outcome);
        if (!outcome.succeeded()) {
            const xmlrpc_c::fault fault = outcome.getFault();
            faultCode = fault.getCode();
            faultText = fault.getDescription();
            return TResult::Fault;
        }
        result = FromXmlRpc(outcome.getResult());
        return TResult::Ok;
    } catch (const std::exception&) {
        // Malformed XML reaches this point as an exception from xmlrpc-c.
        return TResult::NoReply;
    }
}

TXmlRpcClient::TResult TXmlRpcClient::execute(const std::string& method, const TRpcValue& params,
                                              TRpcValue& result, double timeoutSeconds) {
    mLastResult = Exchange(method, params, result, timeoutSeconds);
    return mLastResult;
}

TXmlRpcClient::TResult TXmlRpcClient::Exchange(const std::string& method, const TRpcValue& params,
                                               TRpcValue& result, double timeoutSeconds) {
    result = TRpcValue();
    CURL* curl = static_cast<CURL*>(mCurl);
    std::string call;
    try {
        call = generateCall(method, params);
    } catch (const std::exception&) {
        return TResult::NoReply;
    }

    // AppendBody only appends, so the previous reply must go first.
    mBody.clear();
    // A limit of 0 or less becomes 1 ms, because curl takes 0 as no limit at all; 2.0 becomes
    // 2000.
    const long limitMs = timeoutSeconds > 0 ? static_cast<long>(std::lround(timeoutSeconds * 1000.0)) : 1;
    // Replaces the form content type that curl would otherwise put on a POST.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Curl keeps the pointer and does not copy the text, so call must outlive curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this call, so its pointers to headers and call are taken back before the
    // list is freed and the string goes out of scope.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);

    // Curl reports CURLE_OK for a complete 404 or 500 answer too, hence the separate look at the
    // status.
    if (code != CURLE_OK || status != 200) return TResult::NoReply;
    return parseResponse(mBody, result, mFaultCode, mFaultText);
}

}  // namespace dvclientdrv
