#pragma once
// The wheel client's XML-RPC transport: the call is written and the reply
// read with xmlrpc-c, and sent as an HTTP/1.1 POST through libcurl, whose
// time limit bounds the whole exchange in milliseconds (xmlrpc-c's own curl
// transport rounds limits up to whole 3-second steps). The connection to the
// peer is kept open between calls when the peer allows it. Proxy settings of
// the environment are ignored.
//
// One object belongs to one thread at a time; it owns its curl handle.

#include <string>

#include "dvclient/TRpcValue.h"

namespace dvclientdrv {

class TXmlRpcClient {
public:
    enum class TResult {
        Ok,       // a complete reply that is not a fault
        Fault,    // the peer answered with an XML-RPC fault
        NoReply,  // no complete reply within the limit, an HTTP error, or unreadable XML
    };

    // For http://host:port<path>. Opens nothing yet; throws std::runtime_error
    // when the curl handle cannot be made.
    TXmlRpcClient(std::string host, int port, std::string path = "/RPC2");
    ~TXmlRpcClient();
    TXmlRpcClient(const TXmlRpcClient&) = delete;
    TXmlRpcClient& operator=(const TXmlRpcClient&) = delete;

    // Calls method. params: invalid for no parameter, an array for one
    // parameter per element, anything else for one parameter. result gets the
    // reply (Ok) and is left invalid otherwise. Never throws.
    TResult execute(const std::string& method, const TRpcValue& params, TRpcValue& result,
                    double timeoutSeconds);

    // How the last call ended; code and text of the last fault reply.
    TResult LastResult() const { return mLastResult; }
    int LastFaultCode() const { return mFaultCode; }
    const std::string& LastFaultText() const { return mFaultText; }

    // The XML of a call (what execute posts) and the reading of a response
    // body; parseResponse fills faultCode/faultText for a fault.
    static std::string generateCall(const std::string& method, const TRpcValue& params);
    static TResult parseResponse(const std::string& xml, TRpcValue& result, int& faultCode,
                                 std::string& faultText);

private:
    TResult Exchange(const std::string& method, const TRpcValue& params, TRpcValue& result, double timeoutSeconds);

    std::string mUrl;
    void* mCurl = nullptr;  // CURL*, owned
    std::string mBody;      // the reply body of the call under way
    TResult mLastResult = TResult::NoReply;
    int mFaultCode = 0;
    std::string mFaultText;
};

}  // namespace dvclientdrv
