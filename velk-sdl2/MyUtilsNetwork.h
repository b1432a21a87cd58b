#pragma once
// Network identity of this installation member: interface names, IPv4 and
// MAC addresses through the Linux interface ioctls, a dotted-IPv4 parser and
// one ICMP echo request. Every function works on its own socket and buffers,
// logs nothing and may run on any thread. Only interfaces that hold an IPv4
// address are listed by the kernel query used here, at most 64 of them.

#include <cstdint>
#include <string>
#include <vector>

namespace MyUtils {

// Length of a MAC text buffer: "xx:xx:xx:xx:xx:xx" and its zero byte.
constexpr int kMacTextSize = 18;
// Length of an interface name buffer (the system's interface-name size).
constexpr int kIfNameSize = 16;

// Reads the hardware address of interface IfName into pStrMac (MAC text, 18
// bytes) and/or pHexMac (6 bytes). 0 found, 1 no listed interface of that
// name, -1 bad arguments or a failed query.
int GetMacAddress(const char* IfName, char* pStrMac, unsigned char* pHexMac);

// As GetMacAddress for the interface whose dotted IPv4 address is IPAddress;
// also copies its name into IfName (16 bytes) when given. 1 when none has it.
int GetMacAddressForIP(const char* IPAddress, char* IfName, char* pStrMac, unsigned char* pHexMac);

// Name of the first interface whose MAC address can be read: defName when
// given, then the interface holding the fixed system address (when that
// setting is not empty), then a fixed list of common names. Sets MACAddress
// (and pHexMac) only when one is found; "" when none.
std::string GetFirstMacAddress(std::string& MACAddress, unsigned char* pHexMac, std::string defName);

// Dotted IPv4 address of adapter (empty: the interface GetFirstMacAddress
// finds without a preferred name). 0 found, 1 no such listed interface, -1
// nothing to ask for or a failed query. IPAddress is changed only on 0.
int GetIPAddress(std::string adapter, std::string& IPAddress);

// Dotted IPv4 address of every listed interface, in list order; empty when
// the list cannot be read.
std::vector<std::string> GetAllIPAddresses();

// The installation's fixed IPv4 address on its own network (the wheel
// controller's command-only endpoint). GetFirstMacAddress tries the interface
// that holds it before the common names. Empty by default: that step is skipped.
void SetFixedSystemAddress(const std::string& address);
std::string FixedSystemAddress();

// An IPv4 address in text order (first number first).
struct ipv4_type {
    uint8_t data[4];
};
using ipv4 = ipv4_type;

// Parses exactly string_length bytes of dotted decimal into result. 0, or the
// first fault met: -1 number above 255, -4 byte neither digit nor '.', -3 a
// fourth '.', -2 '.' without a digit before it; at the end -6 fewer than three
// dots, -5 no digit after the last dot. Parts completed before a fault are
// already written.
int ipv4_parse(const uint8_t* string, uint8_t string_length, ipv4* result);

enum PingResult {
    PING_OK = 0,
    PING_TIMEOUT = 1,
    PING_BAD_HOST = 2,
    PING_ERROR = 3,
    PING_PACKET_LOSS = 4,
};

// Sends one ICMP echo request to target (dotted IPv4 or a host name) and waits
// at most one second in all for its reply; on PING_OK durationOut is the round
// trip in whole milliseconds (rounded). Needs a raw socket (CAP_NET_RAW):
// PING_ERROR without it.
PingResult Ping(const std::string& target, int& durationOut);

// Internet checksum (RFC 1071) over len bytes at addr, in memory order.
uint16_t in_cksum(uint16_t* addr, unsigned len);

}  // namespace MyUtils
