/*
 * cloak_properties_test.cpp - what must hold across inputs, whatever the
 * keys: which parts of an address each component depends on, the text
 * form of components, the host-name layout and cut, which buffers a
 * result lives in, and what IP-only cloaking reads.
 */
#include <regex>
#include <string>
#include <vector>

#include "known_answers.h"
#include "module_fixture.h"

namespace cloak_test {
namespace {

class CloakProperties : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        install_keys(kKey1, kKey2, kKey3);
        minihost::settings_set_cloak_prefix("hidden");
    }

    /* The three components of an IP cloak, split at '.' or ':'. */
    std::vector<std::string> components(const char *text) {
        const std::string cloak = hidehost(nullptr, text);
        std::vector<std::string> parts;
        std::string part;
        for (char c : cloak) {
            if (c == '.' || c == ':') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        EXPECT_EQ(part, "IP") << cloak;
        EXPECT_EQ(parts.size(), 3u) << cloak;
        return parts;
    }
};

struct SharedPrefix {
    const char *a, *b;
    bool same_second; /* else only the third is shared */
};

/* IPv4: the fourth number changes only the first component, the third
 * number the first two. IPv6 (also across spellings of one address): the
 * eighth group changes only the first, groups five to seven the first two. */
TEST_F(CloakProperties, SameLeadingPartsGiveSameTrailingComponents) {
    const SharedPrefix cases[] = {
        {"192.0.2.1", "192.0.2.254", true},
        {"10.20.30.40", "10.20.31.40", false},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:7", true},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:9:4:5:6", false},
        {"2001:0db8:0001:0002:0003:0004:0005:0006", "2001:DB8:1:2:3:4:5:FFFF", true},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:2", true},
        {"::ffff:192.0.2.1", "0:0:0:0:0:ffff:c000:299", true},
        {"fe80::1:2", "fe80:0:0:0:9::", false},
    };
    for (const SharedPrefix &c : cases) {
        const auto a = components(c.a);
        const auto b = components(c.b);
        EXPECT_NE(a[0], b[0]) << c.a << " / " << c.b;
        EXPECT_EQ(a[1] == b[1], c.same_second) << c.a << " / " << c.b;
        EXPECT_EQ(a[2], b[2]) << c.a << " / " << c.b;
    }
}

TEST_F(CloakProperties, ComponentsAreUpperCaseHexWithoutLeadingZeros) {
    const std::regex component("0|[1-9A-F][0-9A-F]{0,7}");
    const std::regex host_cloak("hidden-(0|[1-9A-F][0-9A-F]{0,7})(\\..*)?");
    for (int i = 0; i < 300; i++) {
        const std::string v4 = "198.51." + std::to_string(i % 256) + "." + std::to_string(i / 2);
        const std::string v6 = "2001:db8::" + std::to_string(i);
        for (const std::string &text : {v4, v6})
            for (const std::string &c : components(text.c_str()))
                EXPECT_TRUE(std::regex_match(c, component)) << text << ": " << c;
        const std::string name = "host" + std::to_string(i) + ".example.net";
        EXPECT_TRUE(std::regex_match(std::string(hidehost(nullptr, name.c_str())), host_cloak));
    }
}

/* The tail is the name after the split point, unchanged and in its own
 * letter case; nothing before it shows; the cloak keeps at most 63
 * characters by losing the tail's front. */
TEST_F(CloakProperties, HostNameCloakKeepsTheTailAfterTheSplit) {
    struct Case {
        const char *host, *tail;
    } cases[] = {
        {"irc.Example.NET", "Example.NET"},
        {"a.1b.example.org", "example.org"},
        {"1.2.3.4.5.Host", "Host"},
        {".lead", "lead"},
        {"a..b", "b"},
        {"x.[weird]", "[weird]"},
        {"x._under.score", "score"},
        {"localhost", nullptr},
        {"host.", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const std::string cloak = hidehost(nullptr, c.host);
        const std::size_t head = std::string("hidden-").size();
        const std::size_t dot = cloak.find('.', head);
        if (!c.tail) {
            EXPECT_EQ(dot, std::string::npos) << c.host << " -> " << cloak;
            continue;
        }
        ASSERT_NE(dot, std::string::npos) << c.host << " -> " << cloak;
        EXPECT_EQ(cloak.substr(dot + 1), c.tail) << c.host;
    }

    for (std::size_t len = 40; len <= 600; len += 7) {
        const std::string name = "a." + std::string(len, 'z');
        const std::string cloak = hidehost(nullptr, name.c_str());
        EXPECT_LE(cloak.size(), 63u);
        EXPECT_EQ(cloak.back(), 'z');
    }
}

/* The component text is cut at 511 characters before it is digested, so
 * names that differ only beyond the cut get one cloak. */
TEST_F(CloakProperties, OverlongComponentTextIsCut) {
    const std::string a(700, 'q');
    const std::string cloak_a = hidehost(nullptr, a.c_str());
    const std::string cloak_b = hidehost(nullptr, (a + "different").c_str());
    const std::string cloak_shorter = hidehost(nullptr, std::string(400, 'q').c_str());
    EXPECT_EQ(cloak_a, cloak_b);
    EXPECT_NE(cloak_a, cloak_shorter);
}

/* A result stays valid until the next call of the same form. */
TEST_F(CloakProperties, EachFormHasItsOwnResultBuffer) {
    char *v4 = hidehost(nullptr, "192.0.2.1");
    const std::string v4_text = v4;
    char *v6 = hidehost(nullptr, "2001:db8::1");
    const std::string v6_text = v6;
    char *name = hidehost(nullptr, "irc.example.net");
    EXPECT_EQ(v4_text, v4);
    EXPECT_EQ(v6_text, v6);
    EXPECT_NE(static_cast<void *>(v4), static_cast<void *>(name));
    EXPECT_EQ(hidehost(nullptr, "203.0.113.9"), v4);
    EXPECT_EQ(hidehost(nullptr, "::2"), v6);
    EXPECT_EQ(hidehost(nullptr, "other.example.net"), name);
}

/* Outside IP-only mode the client is never looked at. */
TEST_F(CloakProperties, HostModeIgnoresTheClient) {
    char ip[] = "198.51.100.7";
    Client client{ip, nullptr, nullptr};
    for (const char *text : {"irc.example.net", "192.0.2.1", "2001:db8::1"}) {
        const std::string without = hidehost(nullptr, text);
        EXPECT_EQ(without, hidehost(&client, text)) << text;
    }
}

/* In IP-only mode the shown host has no influence, and a client address
 * that is not an address is cloaked like a host name. */
TEST_F(CloakProperties, IpOnlyModeCloaksTheClientAddress) {
    set_ip_only();
    char v4[] = "192.0.2.1";
    char name[] = "not.an.address";
    Client by_v4{v4, nullptr, nullptr};
    Client by_name{name, nullptr, nullptr};
    Client none{nullptr, nullptr, nullptr};
    const std::string a = hidehost(&by_v4, "irc.example.net");
    EXPECT_EQ(a, hidehost(&by_v4, "2001:db8::5"));
    EXPECT_EQ(a, hidehost(&by_v4, ""));
    const std::string b = hidehost(&by_name, "192.0.2.1");
    EXPECT_EQ(b, hidehost(&by_name, "x"));
    EXPECT_EQ(b.rfind("hidden-", 0), 0u) << b;
    EXPECT_EQ(b.substr(b.find('.') + 1), "an.address");
    EXPECT_STREQ(hidehost(&none, "192.0.2.1"),
                 expected_cloak(kKey1, kKey2, kKey3, "hidden", "192.0.2.1", 1, nullptr));
}

} // namespace
} // namespace cloak_test
