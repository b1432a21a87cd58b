#include "velk-sdl2/MyUtilsNetwork.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace MyUtils;

// Restores the fixed-address setting a test changed.
class FixedAddressGuard {
public:
    // Saves a copy of the setting, so the guard must be created before the test calls
    // SetFixedSystemAddress.
    FixedAddressGuard() : mSaved(FixedSystemAddress()) {}
    ~FixedAddressGuard() { SetFixedSystemAddress(mSaved); }

private:
    std::string mSaved;
};

constexpr const char* kMissingInterface = "nosuchif9";

TEST(MyUtilsNetwork, LoopbackIdentity) {
    std::string mac = "unchanged";
    // Seeded with ones, so six zeros afterwards prove that each byte was written.
    unsigned char hex[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(GetFirstMacAddress(mac, hex, "lo"), "lo");
    EXPECT_EQ(mac, "00:00:00:00:00:00");
    EXPECT_EQ(std::count(hex, hex + 6, 0), 6);

    std::string ip = "unchanged";
    EXPECT_EQ(GetIPAddress("lo", ip), 0);
    EXPECT_EQ(ip, "127.0.0.1");

    const auto all = GetAllIPAddresses();
    EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());

    char name[kIfNameSize] = {};
    char text[kMacTextSize] = {};
    EXPECT_EQ(GetMacAddressForIP("127.0.0.1", name, text, nullptr), 0);
    EXPECT_STREQ(name, "lo");
    EXPECT_STREQ(text, "00:00:00:00:00:00");
}

TEST(MyUtilsNetwork, MissingInterfaceLeavesOutputsUnchanged) {
    std::string ip = "unchanged";
    EXPECT_EQ(GetIPAddress(kMissingInterface, ip), 1);
    EXPECT_EQ(ip, "unchanged");

    char text[kMacTextSize] = "unchanged";
    EXPECT_EQ(GetMacAddress(kMissingInterface, text, nullptr), 1);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(GetMacAddressForIP("192.0.2.77", nullptr, text, nullptr), 1);
    EXPECT_STREQ(text, "unchanged");
}

TEST(MyUtilsNetwork, BadArgumentsAreRefused) {
    char text[kMacTextSize];
    unsigned char hex[6];
    EXPECT_EQ(GetMacAddress(nullptr, text, hex), -1);
    EXPECT_EQ(GetMacAddress("lo", nullptr, nullptr), -1);
    EXPECT_EQ(GetMacAddressForIP(nullptr, nullptr, text, hex), -1);
    EXPECT_EQ(GetMacAddressForIP("127.0.0.1", nullptr, nullptr, nullptr), -1);
}

TEST(MyUtilsNetwork, MissingPreferredNameFallsBackToTheFixedAddress) {
    FixedAddressGuard guard;
    SetFixedSystemAddress("127.0.0.1");
    std::string mac = "unchanged";
    EXPECT_EQ(GetFirstMacAddress(mac, nullptr, kMissingInterface), "lo");
    EXPECT_EQ(mac, "00:00:00:00:00:00");
}

TEST(MyUtilsNetwork, WithoutAnyCandidateMacStaysUnchanged) {
    FixedAddressGuard guard;
    SetFixedSystemAddress("");
    std::string mac = "unchanged";
    const std::string found = GetFirstMacAddress(mac, nullptr, kMissingInterface);
    // The outcome depends on the machine. A text MAC has 17 characters: six pairs of hex digits
    // and five colons.
    if (found.empty())
        EXPECT_EQ(mac, "unchanged");
    else  // this machine has one of the common interface names
        EXPECT_EQ(mac.size(), 17u);
}

TEST(MyUtilsNetwork, Ipv4Parse) {
    struct {
        const char* text;
        int expected;
    } cases[] = {
        {"1.2.3.4", 0},    {"010.0.0.255", 0}, {"1.2.3", -6}, {"1.2.3.", -5}, {"1..2.3", -2},
        {"1.2.3.4.5", -3}, {"256.1.1.1", -1},  {"1.2.3.a", -4}, {".1.2.3", -2}, {"", -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ipv4 result{};
        EXPECT_EQ(ipv4_parse(reinterpret_cast<const uint8_t*>(c.text), static_cast<uint8_t>(std::strlen(c.text)),
                             &result),
                  c.expected);
    }
    ipv4 result{};
    // Length 11 ends the input before "xyz", so the parser must obey the length and not look for a
    // terminator. "010" is read as decimal 10, not octal 8.
    ASSERT_EQ(ipv4_parse(reinterpret_cast<const uint8_t*>("010.0.0.255xyz"), 11, &result), 0);
    EXPECT_EQ(result.data[0], 10);
    EXPECT_EQ(result.data[3], 255);
}

TEST(MyUtilsNetwork, InternetChecksum) {
    // RFC 1071's example: the one's complement sum 0xddf2 gives 0x220d on the wire.
    alignas(2) uint8_t even[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    uint16_t sum = in_cksum(reinterpret_cast<uint16_t*>(even), sizeof(even));
    EXPECT_EQ(ntohs(sum), 0x220d);

    // Odd length: the last byte counts as the high byte of a zero-padded word on the wire.
    alignas(2) uint8_t odd[] = {0x01, 0x02, 0x03};
    sum = in_cksum(reinterpret_cast<uint16_t*>(odd), sizeof(odd));
    // The sum is 0x0402 and its complement 0xfbfd; the cast drops the high bits that ~ sets in the
    // promoted int.
    EXPECT_EQ(ntohs(sum), static_cast<uint16_t>(~(0x0102 + 0x0300)));

    // A packet carrying its own checksum sums to zero.
    alignas(2) uint8_t packet[10] = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x30, 0x39, 0xab, 0xcd};
    const uint16_t own = in_cksum(reinterpret_cast<uint16_t*>(packet), sizeof(packet));
    // Copied without a byte swap, because the result already lies in memory in wire order. Bytes 2
    // and 3 had to be zero while the sum was taken.
    std::memcpy(packet + 2, &own, 2);
    EXPECT_EQ(in_cksum(reinterpret_cast<uint16_t*>(packet), sizeof(packet)), 0);
}

TEST(MyUtilsNetwork, PingLoopbackAndAnUnresolvableName) {
    int duration = -5;
    EXPECT_EQ(Ping("", duration), PING_BAD_HOST);
    EXPECT_EQ(duration, -5);

    const int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // Raw sockets usually need extra privileges, so their absence skips the test. GTEST_SKIP
    // returns here, and close never sees a negative descriptor.
    if (probe < 0) GTEST_SKIP() << "no raw ICMP socket here: " << std::strerror(errno);
    close(probe);
    EXPECT_EQ(Ping("127.0.0.1", duration), PING_OK);
    EXPECT_GE(duration, 0);
}

}  // namespace
