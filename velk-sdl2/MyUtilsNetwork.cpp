/*
 * Looks up the MAC and IPv4 addresses of the machine's network interfaces, parses dotted IPv4 text
 * and times an ICMP echo. Each lookup opens its own socket, takes the kernel's interface list
 * through it and queries the chosen record, so nothing is cached between calls. The integer
 * lookups share one convention: 0 for found, 1 for no matching interface, -1 for bad arguments or
 * a failed system call. The only state kept between calls is the fixed system address, which
 * steers the choice of interface when no preferred name works.
 */
#include "velk-sdl2/MyUtilsNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace MyUtils {
namespace {

// GetMacAddressForIP copies IFNAMSIZ bytes into the caller's name buffer, so the two sizes must
// agree.
static_assert(kIfNameSize == IFNAMSIZ);

// Interface names tried, in order, when neither the preferred name nor the
// fixed system address gives a MAC address.
constexpr const char* kCommonInterfaceNames[] = {
    "eth0",   "eth1",   "enp3s0",  "enp4s0",  "enp1s0",  "enp2s0",  "eno1", "eno0",
    "enp5s0", "enp6s0", "enp7s0",  "enp8s0",  "enp9s0",  "enp10s0", "enp11s0",
    "enp12s0", "eth2",  "eth3",    "eth4",    "eth5",    "eth6",    "eth7",
};

// The kernel's interface list holds at most this many records here.
constexpr int kMaxInterfaces = 64;

std::mutex gFixedAddressMutex;  // guards gFixedAddress
// Empty means none is set, and GetFirstMacAddress then skips its lookup by address.
std::string gFixedAddress;

// A file descriptor closed on every path out.
class FdCloser {
public:
    explicit FdCloser(int fd) : mFd(fd) {}
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() {
        // A failed socket call leaves -1 here; callers test get() after construction.
        if (mFd >= 0) close(mFd);
    }
    int get() const { return mFd; }

private:
    int mFd;
};

// The interfaces that hold an IPv4 address; false when the query fails.
bool ListInterfaces(int fd, std::vector<ifreq>& out) {
    ifreq records[kMaxInterfaces];
    ifconf conf{};
    // Goes in as the buffer's capacity and comes back as the bytes filled, hence the division
    // below: with 40-byte records, 120 bytes mean 3 interfaces.
    conf.ifc_len = sizeof(records);
    conf.ifc_req = records;
    if (ioctl(fd, SIOCGIFCONF, &conf) < 0) return false;
    out.assign(records, records + conf.ifc_len / static_cast<int>(sizeof(ifreq)));
    return true;
}

// The result points into list, so it is valid only while the list is alive and unchanged.
const ifreq* FindInterface(const std::vector<ifreq>& list, const char* name) {
    for (const ifreq& r : list)
        if (std::strncmp(r.ifr_name, name, IFNAMSIZ) == 0) return &r;
    return nullptr;
}

// Dotted IPv4 text of the interface's address (asked of the kernel), or false.
bool QueryIPv4(int fd, const ifreq& record, std::string& out) {
    // The kernel takes the name from the record and writes its answer over the record's other
    // fields, so a copy keeps the caller's list intact.
    ifreq query = record;
    if (ioctl(fd, SIOCGIFADDR, &query) < 0) return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&query.ifr_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) return false;
    out = text;
    return true;
}

// Reads the hardware address and writes the requested outputs: 0 or -1.
int QueryMac(int fd, const ifreq& record, char* pStrMac, unsigned char* pHexMac) {
    ifreq query = record;
    if (ioctl(fd, SIOCGIFHWADDR, &query) < 0) return -1;
    const auto* mac = reinterpret_cast<const unsigned char*>(query.ifr_hwaddr.sa_data);
    // Either output may be null. The text takes 17 characters and a terminator.
    if (pStrMac)
        std::snprintf(pStrMac, kMacTextSize, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
    if (pHexMac) std::memcpy(pHexMac, mac, 6);
    return 0;
}

}  // namespace

int GetMacAddress(const char* IfName, char* pStrMac, unsigned char* pHexMac) {
    if (!IfName || (!pStrMac && !pHexMac)) return -1;
    // No traffic passes through this socket; it only gives the ioctl calls a descriptor to work
    // on.
    FdCloser fd(socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<ifreq> list;
    if (fd.get() < 0 || !ListInterfaces(fd.get(), list)) return -1;
    const ifreq* found = FindInterface(list, IfName);
    if (!found) return 1;
    return QueryMac(fd.get(), *found, pStrMac, pHexMac);
}

int GetMacAddressForIP(const char* IPAddress, char* IfName, char* pStrMac, unsigned char* pHexMac) {
    if (!IPAddress || (!pStrMac && !pHexMac)) return -1;
    FdCloser fd(socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<ifreq> list;
    if (fd.get() < 0 || !ListInterfaces(fd.get(), list)) return -1;
    for (const ifreq& r : list) {
        std::string address;
        if (!QueryIPv4(fd.get(), r, address)) return -1;
        if (address != IPAddress) continue;
        if (QueryMac(fd.get(), r, pStrMac, pHexMac) != 0) return -1;
        if (IfName) {
            // Copied only once the MAC has been read, so IfName is untouched on any other result.
            std::memcpy(IfName, r.ifr_name, IFNAMSIZ);
            IfName[IFNAMSIZ - 1] = '\0';
        }
        return 0;
    }
    return 1;
}

// Tries the preferred name, then the interface holding the fixed address, then the common names,
// and returns the name that worked. When none does, it returns an empty string and leaves
// MACAddress as it was.
std::string GetFirstMacAddress(std::string& MACAddress, unsigned char* pHexMac, std::string defName) {
    // Always passed as the text output, so the lookups accept the call even when pHexMac is null.
    char mac[20] = {};
    if (!defName.empty() && GetMacAddress(defName.c_str(), mac, pHexMac) == 0) {
        MACAddress = mac;
        return defName;
    }
    const std::string fixed = FixedSystemAddress();
    if (!fixed.empty()) {
        char name[IFNAMSIZ] = {};
        if (GetMacAddressForIP(fixed.c_str(), name, mac, pHexMac) == 0) {
            MACAddress = mac;
            return name;
        }
    }
    for (const char* name : kCommonInterfaceNames) {
        if (GetMacAddress(name, mac, pHexMac) == 0) {
            MACAddress = mac;
            return name;
        }
    }
    return "";
}

// An empty adapter stands for the interface GetFirstMacAddress picks. IPAddress is written only
// when the result is 0.
int GetIPAddress(std::string adapter, std::string& IPAddress) {
    if (adapter.empty()) {
        std::string unusedMac;
        adapter = GetFirstMacAddress(unusedMac, nullptr, "");
        if (adapter.empty()) return -1;
    }
    FdCloser fd(socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<ifreq> list;
    if (fd.get() < 0 || !ListInterfaces(fd.get(), list)) return -1;
    const ifreq* found = FindInterface(list, adapter.c_str());
    if (!found) return 1;
    std::string address;
    if (!QueryIPv4(fd.get(), *found, address)) return -1;
    IPAddress = address;
    return 0;
}

std::vector<std::string> GetAllIPAddresses() {
    std::vector<std::string> result;
    FdCloser fd(socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<ifreq> list;
    if (fd.get() < 0 || !ListInterfaces(fd.get(), list)) return result;
    // An interface whose address cannot be read is left out without ending the listing.
    for (const ifreq& r : list) {
        std::string address;
        if (QueryIPv4(fd.get(), r, address)) result.push_back(address);
    }
    return result;
}

void SetFixedSystemAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(gFixedAddressMutex);
    gFixedAddress = address;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// address.
std::string FixedSystemAddress() {
    std::lock_guard<std::mutex> lock(gFixedAddressMutex);
    return gFixedAddress;
}

// The length bounds the text, so no terminator is needed. Numbers are stored as their dots are
// reached, so a failed parse may leave the first bytes of result already written.
int ipv4_parse(const uint8_t* string, uint8_t string_length, ipv4* result) {
    int part = 0;  // index of the number being read
    int value = 0;
    bool haveDigit = false;
    for (int i = 0; i < string_length; ++i) {
        const uint8_t c = string[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // Checked after every digit, so value never passes 2559 and cannot overflow however
            // long the run of digits.
            if (value > 255) return -1;
            haveDigit = true;
        } else if (c != '.') {
            return -4;
        } else if (part == 3) {
            return -3;
        } else if (!haveDigit) {
            return -2;
        } else {
            result->data[part++] = static_cast<uint8_t>(value);
            value = 0;
            haveDigit = false;
        }
    }
    // "1.2.3" ends with part at 2 and gives -6; "1.2.3." has its three dots but no last number and
    // gives -5.
    if (part < 3) return -6;
    if (!haveDigit) return -5;
    result->data[3] = static_cast<uint8_t>(value);
    return 0;
}

// The Internet checksum: the inverted ones' complement sum of 16-bit words. Words are summed as
// they lie in memory, so the result is stored without a byte swap.
uint16_t in_cksum(uint16_t* addr, unsigned len) {
    uint32_t sum = 0;
    const uint16_t* w = addr;
    for (; len > 1; len -= 2) sum += *w++;
    if (len == 1) {
        uint16_t last = 0;
        std::memcpy(&last, w, 1);  // the odd byte as the word's first byte in memory
        sum += last;
    }
    // Two folds are needed because the first can carry again: 0x1FFFF becomes 0x10000, then
    // 0x10001, whose low half 1 inverts to 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

// Sends one echo request and waits for its reply. durationOut, in milliseconds, is set only with
// PING_OK.
PingResult Ping(const std::string& target, int& durationOut) {
    constexpr int kDataBytes = 56;
    constexpr int kPacketBytes = sizeof(icmphdr) + kDataBytes;  // 64
    constexpr int kReceiveBytes = kDataBytes + 136;
    constexpr uint16_t kSequence = 12345;
    constexpr int kIpHeaderBytes = 20;  // replies are taken to carry no IP options

    sockaddr_in to{};
    to.sin_family = AF_INET;
    const in_addr_t numeric = inet_addr(target.c_str());
    if (numeric != INADDR_NONE) {
        to.sin_addr.s_addr = numeric;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (target.empty() || getaddrinfo(target.c_str(), nullptr, &hints, &found) != 0 || !found)
            return PING_BAD_HOST;
        // Only the first address found is used, copied out before the list is freed.
        to.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    // A raw socket needs elevated rights on Linux; without them the call ends here with
    // PING_ERROR.
    FdCloser fd(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (fd.get() < 0) return PING_ERROR;

    const uint16_t id = static_cast<uint16_t>(getpid() & 0xFFFF);
    uint16_t packet[kPacketBytes / 2] = {};
    auto* request = reinterpret_cast<icmphdr*>(packet);
    request->type = ICMP_ECHO;
    request->code = 0;
    request->un.echo.id = htons(id);
    request->un.echo.sequence = htons(kSequence);
    auto* data = reinterpret_cast<uint8_t*>(packet) + sizeof(icmphdr);
    for (int i = 0; i < kDataBytes; ++i) data[i] = static_cast<uint8_t>(i);
    // Computed last, since it covers the header and data, and while the checksum field is still
    // zero from the array's initialiser.
    request->checksum = in_cksum(packet, kPacketBytes);

    using Clock = std::chrono::steady_clock;
    const auto sent = Clock::now();
    const ssize_t n = sendto(fd.get(), packet, kPacketBytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (n != kPacketBytes) return PING_PACKET_LOSS;

    // One second for the whole wait: unrelated ICMP traffic must not extend it.
    const auto deadline = sent + std::chrono::seconds(1);
    alignas(8) uint8_t reply[kReceiveBytes];
    for (;;) {
        // Worked out afresh on each pass: if other packets used up 250 ms, select gets 0 s and
        // 750000 us.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return PING_TIMEOUT;
        timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        // select overwrites the set, so it is rebuilt for every wait.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd.get(), &readable);
        const int ready = select(fd.get() + 1, &readable, nullptr, nullptr, &tv);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return PING_ERROR;
        if (ready == 0) return PING_TIMEOUT;

        const ssize_t got = recv(fd.get(), reply, sizeof(reply), 0);
        if (got < 0) return PING_BAD_HOST;
        if (got < kIpHeaderBytes + 8) return PING_ERROR;
        const auto* answer = reinterpret_cast<const icmphdr*>(reply + kIpHeaderBytes);
        // A raw ICMP socket also receives packets meant for others, so a reply must match in type,
        // sequence and id; anything else is dropped and the wait goes on.
        if (answer->type != ICMP_ECHOREPLY || ntohs(answer->un.echo.sequence) != kSequence ||
            ntohs(answer->un.echo.id) != id)
            continue;
        const auto us = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
        // Rounds to the nearest millisecond: 1499 us gives 1, 1500 us gives 2, and under 500 us
        // gives 0.
        durationOut = static_cast<int>((us + 500) / 1000);
        return PING_OK;
    }
}

}  // namespace MyUtils
