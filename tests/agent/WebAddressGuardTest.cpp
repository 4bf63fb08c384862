#include "agent/web/WebAddressGuard.h"

#include <gtest/gtest.h>
#include <map>

namespace kelvor {
namespace {

using V4 = std::array<std::uint8_t, 4>;

// A resolver that knows a few names; anything else does not resolve.
std::vector<IpAddress> stubResolve(const std::string& host) {
    static const std::map<std::string, std::vector<IpAddress>> names{
        {"example.com", {V4{93, 184, 216, 34}}},
        {"news.example.org", {V4{151, 101, 1, 1}}},
        {"intranet.example.com", {V4{10, 0, 0, 7}}},
        {"rebind.example.com", {V4{93, 184, 216, 34}, V4{127, 0, 0, 1}}},
        {"v6only.example.net", {*WebAddressGuard::literalAddress("2606:4700:4700::1111")}},
        {"metadata.example.com", {V4{169, 254, 169, 254}}},
    };
    const auto found = names.find(host);
    return found == names.end() ? std::vector<IpAddress>{} : found->second;
}

TEST(WebAddressGuardTest, HostileTargetsAreRefused) {
    const std::vector<std::string> hostile{
        "localhost",
        "LOCALHOST.",
        "api.localhost",
        "printer.local",
        "printer.local.",
        "127.0.0.1",
        "127.0.0.1.",
        "127.1",
        "2130706433",
        "0x7f000001",
        "0x7f.0.0.1",
        "0177.0.0.1",
        "017700000001",
        "0",
        "0.0.0.0",
        "10.1.2.3",
        "100.64.0.1",
        "172.31.255.255",
        "192.168.1.1",
        "169.254.169.254",
        "198.18.0.1",
        "224.0.0.1",
        "255.255.255.255",
        "240.0.0.1",
        "[::1]",
        "[::]",
        "[fd00::1]",
        "[fe80::1]",
        "[FEC0::1]",
        "[::ffff:192.168.1.1]",
        "[::ffff:7f00:1]",
        "[::127.0.0.1]",
        "[64:ff9b::a00:1]",
        "[2002:7f00:1::]",
        "[ff02::1]",
        "[2001:db8::1]",
        "intranet.example.com",
        "rebind.example.com",
        "metadata.example.com",
        "unknown.example",
        "",
    };
    for (const std::string& host : hostile) {
        EXPECT_FALSE(WebAddressGuard::allowsHost(host, stubResolve)) << host;
    }
}

TEST(WebAddressGuardTest, PublicTargetsPass) {
    for (const std::string host :
         {"example.com", "Example.COM.", "news.example.org", "v6only.example.net", "172.32.0.1",
          "100.128.0.1", "8.8.8.8", "[2606:4700:4700::1111]", "[::ffff:8.8.8.8]"}) {
        EXPECT_TRUE(WebAddressGuard::allowsHost(host, stubResolve)) << host;
    }
}

TEST(WebAddressGuardTest, NumericFormsNormaliseToOneAddress) {
    for (const std::string host : {"127.0.0.1", "2130706433", "0x7f.1", "0177.0.0.01", "127.0.1"}) {
        const auto address = WebAddressGuard::literalAddress(host);
        ASSERT_TRUE(address) << host;
        if (host != "127.0.1") {
            EXPECT_EQ(*address, IpAddress(V4{127, 0, 0, 1})) << host;
        }
    }
    EXPECT_EQ(WebAddressGuard::literalAddress("example.com"), std::nullopt);
    EXPECT_EQ(WebAddressGuard::normalisedHost("[FE80::1]"), "fe80::1");
    EXPECT_EQ(WebAddressGuard::normalisedHost("Example.com.."), "example.com");
}

} // namespace
} // namespace kelvor
