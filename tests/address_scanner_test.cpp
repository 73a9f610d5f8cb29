/*
 * address_scanner_test.cpp - which texts of a byte stream `cloakctl
 * redact` replaces, in the forms logs carry them, and
 * that the answer does not depend on how the stream arrives: in one piece,
 * byte by byte, split anywhere, cut at safe cut points into streams of
 * their own, or in the chunks the command's chunk source makes of it.
 *
 * Found texts are shown as <4:TEXT>, <6:TEXT> and <h:TEXT>; where the
 * text cloaked is not the text found (another spelling of the address, a
 * range's network), as <4:TEXT=CLOAKED>, and a range as <4/24:TEXT=NET>.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quobbleton.h"
#include "rewrite/address_scanner.h"
#include "rewrite/address_spelling.h"
#include "rewrite/redact_chunks.h"

namespace {

using cloakctl::AddressScanner;
using cloakctl::FoundKind;
using namespace std::string_literals;

class MarkingSink final : public cloakctl::ScanSink {
  public:
    void pass(std::string_view bytes) override { out += bytes; }
    void found(const cloakctl::FoundText &f) override {
        out += f.kind == FoundKind::Ipv4 ? "<4" : f.kind == FoundKind::Ipv6 ? "<6" : "<h";
        if (f.prefix >= 0)
            out += "/" + std::to_string(f.prefix);
        out += ":";
        out += f.text;
        if (f.cloak != f.text) {
            out += "=";
            out += f.cloak;
        }
        out += ">";
    }
    std::string out;
};

std::string scan_pieces(const std::vector<std::string_view> &pieces, bool hosts) {
    AddressScanner scanner(hosts, "hidden");
    MarkingSink sink;
    for (const std::string_view piece : pieces)
        scanner.feed(piece, sink);
    scanner.finish(sink);
    return sink.out;
}

std::string scan(std::string_view input, bool hosts) {
    return scan_pieces({input}, hosts);
}

/* The same input in every way it can arrive gives the same result. */
void expect_scan(std::string_view input, const std::string &want, bool hosts) {
    SCOPED_TRACE(testing::Message() << "input \"" << input << "\"");
    EXPECT_EQ(scan(input, hosts), want);
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < input.size(); i++)
        bytes.push_back(input.substr(i, 1));
    EXPECT_EQ(scan_pieces(bytes, hosts), want) << "byte by byte";
    for (std::size_t cut = 0; cut <= input.size(); cut++)
        EXPECT_EQ(scan_pieces({input.substr(0, cut), input.substr(cut)}, hosts), want)
            << "split at " << cut;
}

struct Case {
    const char *input;
    const char *want;
};

const Case kAddressCases[] = {
    // a whole run
    {"192.0.2.1", "<4:192.0.2.1>"},
    {"from 192.0.2.1 now", "from <4:192.0.2.1> now"},
    {"*.192.0.2.1 :.192.0.2.1", "*.<4:192.0.2.1> :.<4:192.0.2.1>"},
    {"(192.0.2.1),<10.0.0.1>", "(<4:192.0.2.1>),<<4:10.0.0.1>>"},
    {"2001:db8::1", "<6:2001:db8::1>"},
    {"::1 and FE80::1:2", "<6:::1> and <6:FE80::1:2=fe80::1:2>"},
    {"::ffff:192.0.2.1", "<6:::ffff:192.0.2.1>"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255",
     "<6:ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255=ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff>"},
    // a sentence end
    {"from 192.0.2.1.", "from <4:192.0.2.1>."},
    {"at 2001:db8::1: hi", "at <6:2001:db8::1>: hi"},
    {"fe80::.", "<6:fe80::>."},
    {"192.0.2.1...", "<4:192.0.2.1>..."},
    {"It came from 192.0.2.1....", "It came from <4:192.0.2.1>...."},
    // IPv4 with a port
    {"192.0.2.1:6667", "<4:192.0.2.1>:6667"},
    {"192.0.2.1:65535...", "<4:192.0.2.1>:65535..."},
    {"192.0.2.1:123456", "<4:192.0.2.1>:123456"},
    {"2001:db8::1:6667", "<6:2001:db8::1:6667>"},
    // one leading ':'
    {":192.0.2.1", ":<4:192.0.2.1>"},
    {"PRIVMSG #c :::1", "PRIVMSG #c :<6:::1>"},
    {"::192.0.2.1:6667", "<6:::192.0.2.1>:6667"},
    // brackets
    {"[2001:db8::1]:6667", "[<6:2001:db8::1>]:6667"},
    {"[::]", "[<6:::>]"},
    {"[::1]:6697", "[<6:::1>]:6697"},
    // these stay
    {"1.2.3.4.5.6", "1.2.3.4.5.6"},
    {"256.1.2.3", "256.1.2.3"},
    {"12:34:56", "12:34:56"},
    {"v1.2.3.4", "v1.2.3.4"},
    {"2001:db8::1::2", "<6:2001:db8::1><6:::2>"},
    {":: hi :: [::", ":: hi :: [::"},
    {":::", ":::"},
    {"192.0.2.1x x192.0.2.1 v1.2.3.4 1.2.3.4z", "192.0.2.1x x192.0.2.1 v1.2.3.4 1.2.3.4z"},
    {"1.2.3 deadbeef face 1.3.6.1.4.1", "1.2.3 deadbeef face 1.3.6.1.4.1"},
    {"[12:34:56] 2026-12-24T12:34:56Z 00:1a:2b:3c:4d:5e 10:30",
     "[12:34:56] 2026-12-24T12:34:56Z 00:1a:2b:3c:4d:5e 10:30"},
    // '_' and '/' touch nothing
    {"dump_192.0.2.1_x.log /var/192.0.2.1/a", "dump_<4:192.0.2.1>_x.log /var/<4:192.0.2.1>/a"},
    // labels, ranges and ellipses
    {"inet addr:192.0.2.1 IP:192.0.2.1 host:192.0.2.1 from:192.0.2.1:6667",
     "inet addr:<4:192.0.2.1> IP:<4:192.0.2.1> host:<4:192.0.2.1> from:<4:192.0.2.1>:6667"},
    {"addr:2001:db8::1 feed:192.0.2.1", "addr:<6:2001:db8::1> feed:<4:192.0.2.1>"},
    {"192.0.2.1-192.0.2.9 1.2.3.4:1.2.3.5", "<4:192.0.2.1>-<4:192.0.2.9> <4:1.2.3.4>:<4:1.2.3.5>"},
    {"see...192.0.2.1", "see...<4:192.0.2.1>"},
    // formatting codes and ANSI escapes end a word
    {"\x03"
     "04198.51.100.7\x03 joined",
     "\x03"
     "04<4:198.51.100.7>\x03 joined"},
    {"\x03"
     "4,12198.51.100.7 \x03"
     "04,1192.0.2.1",
     "\x03"
     "4,12<4:198.51.100.7> \x03"
     "04,11<4:92.0.2.1>"},
    {"\x02"
     "192.0.2.1\x0f \x1d"
     "192.0.2.1\x1d \x1f"
     "192.0.2.1\x16\x1e"
     "192.0.2.1",
     "\x02<4:192.0.2.1>\x0f \x1d<4:192.0.2.1>\x1d \x1f<4:192.0.2.1>\x16\x1e<4:192.0.2.1>"},
    {"\x04"
     "FF0000192.0.2.1 \x04"
     "FF0000,00FF00192.0.2.1",
     "\x04"
     "FF0000<4:192.0.2.1> \x04"
     "FF0000,00FF00<4:192.0.2.1>"},
    {"\x1b[31m192.0.2.1\x1b[0m \x1b[1;32m2001:db8::1\x1b[K",
     "\x1b[31m<4:192.0.2.1>\x1b[0m \x1b[1;32m<6:2001:db8::1>\x1b[K"},
    // JSON and C escapes
    {R"({"msg":"line1\n192.0.2.1 connected"} "a\t192.0.2.1" "a\u00a0192.0.2.1")",
     R"({"msg":"line1\n<4:192.0.2.1> connected"} "a\t<4:192.0.2.1>" "a\u00a0<4:192.0.2.1>")"},
    {R"(\r\n2001:db8::1\\192.0.2.1 \x41192.0.2.1)",
     R"(\r\n<6:2001:db8::1>\\<4:192.0.2.1> \x41<4:192.0.2.1>)"},
    // other spellings: the canonical text is cloaked
    {"198.051.100.007 01.2.3.4", "<4:198.051.100.007=198.51.100.7> <4:01.2.3.4=1.2.3.4>"},
    {"2001:DB8::1 2001:db8:0:0:0:0:0:1 2001:0DB8:0000::0001",
     "<6:2001:DB8::1=2001:db8::1> <6:2001:db8:0:0:0:0:0:1=2001:db8::1> "
     "<6:2001:0DB8:0000::0001=2001:db8::1>"},
    {"64:ff9b::198.51.100.7", "<6:64:ff9b::198.51.100.7=64:ff9b::c633:6407>"},
    {"::ffff:192.000.002.001 64:ff9b::198.051.100.007",
     "<6:::ffff:192.000.002.001=::ffff:192.0.2.1> <6:64:ff9b::198.051.100.007=64:ff9b::c633:6407>"},
    // ranges: CIDR and wildcard masks
    {"198.51.100.0/24 198.51.100.7/24 10.0.0.0/8",
     "<4/24:198.51.100.0/24=198.51.100.0> <4:198.51.100.7>/24 <4/8:10.0.0.0/8=10.0.0.0>"},
    {"2001:db8::/32 [2001:db8:1::]/48 192.0.2.1/33 192.0.2.1/024",
     "<6/32:2001:db8::/32=2001:db8::> [<6:2001:db8:1::>]/48 <4:192.0.2.1>/33 <4:192.0.2.1>/024"},
    {"GLINE *@192.0.2.* :spam", "GLINE *@<4/24:192.0.2.*=192.0.2.0> :spam"},
    {"+b *!*@192.0.*.* 192.0.* 192.0.2* 10.* *.*.*.*",
     "+b *!*@<4/16:192.0.*.*=192.0.0.0> <4/16:192.0.*=192.0.0.0> <4/16:192.0.2*=192.0.0.0> "
     "<4/8:10.*=10.0.0.0> *.*.*.*"},
    // DCC offers: the address as one decimal number
    {"\x01"
     "DCC SEND f 3221225985 5000\x01",
     "\x01"
     "DCC SEND f <4:3221225985=192.0.2.1> 5000\x01"},
    {"\x01"
     "DCC CHAT chat 3325256711 5000\x01 dcc send \"a b.txt\" 167772161 0",
     "\x01"
     "DCC CHAT chat <4:3325256711=198.51.100.7> 5000\x01 dcc send \"a b.txt\" "
     "<4:167772161=10.0.0.1> 0"},
    {"DCC SEND f 4294967296 5000 DCC RESUME f 3221225985 port 3221225985",
     "DCC SEND f 4294967296 5000 DCC RESUME f 3221225985 port 3221225985"},
    // host names that carry an address are hidden whole
    {"connect from 198.51.100.7.dyn.example.org.",
     "connect from <h:198.51.100.7.dyn.example.org>."},
    {"198-51-100-7.static.isp.example.com c-198-51-100-7.hsd1.example.net",
     "<h:198-51-100-7.static.isp.example.com> <h:c-198-51-100-7.hsd1.example.net>"},
    {"ip-198-51-100-7.ec2.internal host-198.51.100.7.example.com static.198.51.100.7.isp.net",
     "<h:ip-198-51-100-7.ec2.internal> <h:host-198.51.100.7.example.com> "
     "<h:static.198.51.100.7.isp.net>"},
    {"198-51-100-7 from:pool-198-51-100-7.example.net",
     "<h:198-51-100-7> from:<h:pool-198-51-100-7.example.net>"},
    {"7.100.51.198.in-addr.arpa 100.51.198.IN-ADDR.ARPA",
     "<h:7.100.51.198.in-addr.arpa> <h:100.51.198.IN-ADDR.ARPA>"},
    {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
     "<h:1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa>"},
    {"2024-12-24 1-2-3 irc.example.net in-addr.arpa dsl198-51-100-7.example.net",
     "2024-12-24 1-2-3 irc.example.net in-addr.arpa dsl198-51-100-7.example.net"},
    // bytes that are no letter do not touch
    {"\xc3\xa9"
     "192.0.2.1\xff",
     "\xc3\xa9<4:192.0.2.1>\xff"},
};

TEST(AddressScanner, AddressTable) {
    for (const Case &c : kAddressCases) {
        expect_scan(c.input, c.want, false);
        expect_scan(c.input, c.want, true);
    }
    expect_scan("\0"
                "10.0.0.1\0\r\n"s,
                "\0<4:10.0.0.1>\0\r\n"s, false);
}

/* The forms an audit of real logs found readable or wrongly cloaked, a
 * table a class: each line's expected result is worked out by hand. */
const Case kLeakCases[] = {
    // a host name that carries an address, before ':' or '*' or after '*'
    {"connect to c-198-51-100-7.hsd1.example.net:6667 failed",
     "connect to <h:c-198-51-100-7.hsd1.example.net>:6667 failed"},
    {"https://198-51-100-7.static.example.com:8443/x",
     "https://<h:198-51-100-7.static.example.com>:8443/x"},
    {"getaddrinfo host-198.51.100.7.example.org: Name or service not known",
     "getaddrinfo <h:host-198.51.100.7.example.org>: Name or service not known"},
    {"tcp 0 0 irc.example.net:6697 c-198-51-100-7.hsd1.exa:52314 ESTABLISHED",
     "tcp 0 0 irc.example.net:6697 <h:c-198-51-100-7.hsd1.exa>:52314 ESTABLISHED"},
    {"tcp 0 0 1.2.3.4:ssh 198-51-100-7:ssh", "tcp 0 0 <4:1.2.3.4>:ssh <h:198-51-100-7>:ssh"},
    {"+b *!*@*.c-198-51-100-7.example.net *!*@198-51-100-7.dyn.example.* *!*@c-198-51-100-7*",
     "+b *!*@*.<h:c-198-51-100-7.example.net> *!*@<h:198-51-100-7.dyn.example>.* "
     "*!*@<h:c-198-51-100-7>*"},
    // encoded text: the decoded text is read, the whole encoded span replaced
    {"GET /?u=http%3A%2F%2F198.51.100.7%2Fadmin HTTP/1.1",
     "GET /?u=http%3A%2F%2F<4:198.51.100.7>%2Fadmin HTTP/1.1"},
    {"q=198%2E51%2E100%2E7%3A6667 r=2001%3Adb8%3A%3A1",
     "q=<4:198%2E51%2E100%2E7=198.51.100.7>%3A6667 r=<6:2001%3Adb8%3A%3A1=2001:db8::1>"},
    {"from 198&#46;51&#46;100&#46;7 and 198&#x2e;51&#X2E;100&period;7",
     "from <4:198&#46;51&#46;100&#46;7=198.51.100.7> and "
     "<4:198&#x2e;51&#X2E;100&period;7=198.51.100.7>"},
    {R"(banned 198\.51\.100\.7 today)", R"(banned <4:198\.51\.100\.7=198.51.100.7> today)"},
    {"ioc 198.51.100[.]7 198(.)51(.)100(.)7 198[dot]51[dot]100[dot]7 2001[:]db8[:][:]1",
     "ioc <4:198.51.100[.]7=198.51.100.7> <4:198(.)51(.)100(.)7=198.51.100.7> "
     "<4:198[dot]51[dot]100[dot]7=198.51.100.7> <6:2001[:]db8[:][:]1=2001:db8::1>"},
    {"ip=3D198.51.100.7 via 198=2E51=2E100=2E7",
     "ip=3D<4:198.51.100.7> via <4:198=2E51=2E100=2E7=198.51.100.7>"},
    {R"({"ip":"198\u002e51\u002e100\u002e7","x":"10\x2e0\x2e0\x2e1"})",
     R"({"ip":"<4:198\u002e51\u002e100\u002e7=198.51.100.7>","x":"<4:10\x2e0\x2e0\x2e1=10.0.0.1>"})"},
    {"rdns c-198-51-100-7%2Eexample%2Enet",
     "rdns <h:c-198-51-100-7%2Eexample%2Enet=c-198-51-100-7.example.net>"},
    /* a decoding never hides what the plain text shows */
    {"x=10.0.0.1 y=10%2E0.0.2 z=100.1.2.3.4",
     "x=<4:10.0.0.1> y=<4:10%2E0.0.2=10.0.0.2> z=<4:100.1.2.3>.4"},
    // invisible characters inside an address, raw or escaped
    {"198.51.\xe2\x80\x8b"
     "100.7 198.51\xc2\xad.100.7 \xef\xbb\xbf"
     "10.0.0.1 198.51.100\\u200b.7 2001:db8:\xe2\x81\xa0:1",
     "<4:198.51.\xe2\x80\x8b"
     "100.7=198.51.100.7> <4:198.51\xc2\xad.100.7=198.51.100.7> \xef\xbb\xbf<4:10.0.0.1> "
     "<4:198.51.100\\u200b.7=198.51.100.7> <6:2001:db8:\xe2\x81\xa0:1=2001:db8::1>"},
    {"1\xcd\x8f"
     "98.51.100.7 198.51.100.7\xef\xb8\x8f x",
     "<4:1\xcd\x8f"
     "98.51.100.7=198.51.100.7> <4:198.51.100.7>\xef\xb8\x8f x"},
    // an IPv4 address followed by .PORT; of five numbers the fifth is the port
    {"IP 198.51.100.7.52314 > 203.0.113.45.22: Flags [S]",
     "IP <4:198.51.100.7>.52314 > <4:203.0.113.45>.22: Flags [S]"},
    {"tcp4 0 0 192.0.2.1.6667 198.51.100.7.50001. 1.2.3.4.5",
     "tcp4 0 0 <4:192.0.2.1>.6667 <4:198.51.100.7>.50001. <4:1.2.3.4>.5"},
    {"oid 1.3.6.1.4.1 1.2.3.4.123456", "oid 1.3.6.1.4.1 1.2.3.4.123456"},
    {"IP 198.51.100.7.52314 > 203.0.113.45.ssh: Flags [S], to:203.0.113.45.https.",
     "IP <4:198.51.100.7>.52314 > <4:203.0.113.45>.ssh: Flags [S], to:<4:203.0.113.45>.https."},
    // four numbers joined by '_'
    {"collectd.198_51_100_7.load host_10_0_0_1 ip_198_051_100_007_x",
     "collectd.<4:198_51_100_7=198.51.100.7>.load host_<4:10_0_0_1=10.0.0.1> "
     "ip_<4:198_051_100_007=198.51.100.7>_x"},
    {"1_2_3_4_5 v1_2_3_4 2024_12_24_1 256_1_2_3",
     "<4:1_2_3_4=1.2.3.4>_5 v1_2_3_4 2024_12_24_1 256_1_2_3"},
};

const Case kMendCases[] = {
    // emphasis: the stars stay
    {"*198.51.100.7* **198.51.100.7** ***2001:db8::1***.",
     "*<4:198.51.100.7>* **<4:198.51.100.7>** ***<6:2001:db8::1>***."},
    {"**c-198-51-100-7.example.net**", "**<h:c-198-51-100-7.example.net>**"},
    {"*192.0.2.* *!*@192.0.2.1*", "*<4/24:192.0.2.*=192.0.2.0> *!*@<4/24:192.0.2.1*=192.0.2.0>"},
    // ADDRESS/N with host bits set is an address; a network is a range
    {"inside:10.0.0.5/22 inet 198.51.100.7/24 brd 198.51.100.255",
     "inside:<4:10.0.0.5>/22 inet <4:198.51.100.7>/24 brd <4:198.51.100.255>"},
    {"2001:db8::1/64 2001:db8::/64 10.0.0.0/8",
     "<6:2001:db8::1>/64 <6/64:2001:db8::/64=2001:db8::> <4/8:10.0.0.0/8=10.0.0.0>"},
    {R"({"net":"10.0.0.0\/8","ip":"10.0.0.5\/8"})",
     R"({"net":"<4/8:10.0.0.0\/8=10.0.0.0>","ip":"<4:10.0.0.5>\/8"})"},
};

const Case kKeepCases[] = {
    // a browser's version in a user agent
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 OPR/106.0.0.0",
     "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 OPR/106.0.0.0"},
    {"GET /198.51.100.7 via proxy/10.0.0.1 x/Chrome/10.0.0.1",
     "GET /<4:198.51.100.7> via proxy/<4:10.0.0.1> x/Chrome/<4:10.0.0.1>"},
    {R"({"ua":"Mozilla\/5.0 Chrome\/120.0.0.0 Safari\/537.36"})",
     R"({"ua":"Mozilla\/5.0 Chrome\/120.0.0.0 Safari\/537.36"})"},
    {"Mozilla/5.0+(Windows+NT+10.0)+Chrome/120.0.0.0+Safari/537.36 \"Edg/120.0.0.0\"",
     "Mozilla/5.0+(Windows+NT+10.0)+Chrome/120.0.0.0+Safari/537.36 \"Edg/120.0.0.0\""},
    // more than eight colon-separated hex groups
    {"MAC=00:16:3e:aa:bb:cc:00:16:3e:dd:ee:ff:08:00 SRC=198.51.100.7",
     "MAC=00:16:3e:aa:bb:cc:00:16:3e:dd:ee:ff:08:00 SRC=<4:198.51.100.7>"},
    {"duid 00:01:00:01:2b:3c:4d:5e:00:16:3e:aa:bb:cc "
     "MD5:12:34:56:78:9a:bc:de:f0:12:34:56:78:9a:bc:de:f0",
     "duid 00:01:00:01:2b:3c:4d:5e:00:16:3e:aa:bb:cc "
     "MD5:12:34:56:78:9a:bc:de:f0:12:34:56:78:9a:bc:de:f0"},
    {"aa:bb:cc:dd:ee:ff:00:11:22 2001:db8:0:0:0:0:0:1:443",
     "aa:bb:cc:dd:ee:ff:00:11:22 <6:2001:db8:0:0:0:0:0:1=2001:db8::1>:443"},
    // versions that mix '.' and '-'
    {"Linux 6.1.0-18-amd64 linux-image-5.15.0-91-generic 1.2-3.4",
     "Linux 6.1.0-18-amd64 linux-image-5.15.0-91-generic 1.2-3.4"},
};

TEST(AddressScanner, AuditClasses) {
    for (const Case &c : kLeakCases) {
        expect_scan(c.input, c.want, false);
        expect_scan(c.input, c.want, true);
    }
    for (const Case &c : kMendCases) {
        expect_scan(c.input, c.want, false);
        expect_scan(c.input, c.want, true);
    }
    for (const Case &c : kKeepCases) {
        expect_scan(c.input, c.want, false);
        expect_scan(c.input, c.want, true);
    }
}

/*
 * The scanner looks at 16 bytes at a time for where a word that matters
 * starts, and at a word's end and classes: every case above at every
 * offset across blocks of 16, 32 and 64 bytes, after words it passes
 * over ("ab1", ":cd", "12:34:56", "x-y"), and so at every place before
 * the end of the buffer, which is exactly as long as the text (a read
 * past it is a fault the sanitizers see). Fed whole, split at the
 * blocks' boundaries, and a byte at a time.
 */
std::string filler(std::size_t length) {
    std::string s;
    while (s.size() < length)
        s += "ab1 :cd 12:34:56 x-y ";
    s.resize(length);
    if (length > 0)
        s.back() = ' ';
    return s;
}

std::string scan_exact(std::string_view text, std::size_t cut, bool hosts) {
    /* each piece in memory of its own exact size */
    std::vector<std::unique_ptr<char[]>> copies;
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size(); at += cut) {
        const std::size_t n = std::min(cut, text.size() - at);
        copies.push_back(std::make_unique<char[]>(n));
        std::memcpy(copies.back().get(), text.data() + at, n);
        pieces.emplace_back(copies.back().get(), n);
    }
    return scan_pieces(pieces, hosts);
}

/* IPv6 texts of eight groups short enough to lie in one block, whose
 * only marks are colons: no "::", no '.' */
const Case kCompactCases[] = {
    {"1:2:3:4:5:6:7:8", "<6:1:2:3:4:5:6:7:8>"},
    {"at a:b:c:d:e:f:0:1 x", "at <6:a:b:c:d:e:f:0:1> x"},
    {"ab:0:0:1:2:3:4:5:", "<6:ab:0:0:1:2:3:4:5=ab::1:2:3:4:5>:"},
};

/* The cases of the address, leak, mend and keep tables, in that order. */
std::vector<const Case *> table_cases() {
    std::vector<const Case *> cases;
    for (const auto &table :
         {std::span<const Case>(kAddressCases), std::span<const Case>(kLeakCases),
          std::span<const Case>(kMendCases), std::span<const Case>(kKeepCases)})
        for (const Case &c : table)
            cases.push_back(&c);
    return cases;
}

TEST(AddressScanner, EveryCaseAtEveryOffsetOfTheVectorBlocks) {
    std::vector<const Case *> cases = table_cases();
    for (const Case &c : kCompactCases)
        cases.push_back(&c);
    for (const Case *c : cases) {
        for (std::size_t k = 0; k <= 70; k++) {
            for (const char *end : {"", "\n"}) {
                const std::string input = filler(k) + c->input + end;
                const std::string want = filler(k) + c->want + end;
                SCOPED_TRACE(testing::Message() << "input \"" << input << "\"");
                for (const bool hosts : {false, true}) {
                    EXPECT_EQ(scan_exact(input, input.size(), hosts), want);
                    EXPECT_EQ(scan_exact(input, 1, hosts), want) << "byte by byte";
                    for (const std::size_t cut : {16u, 32u, 64u})
                        EXPECT_EQ(scan_exact(input, cut, hosts), want) << "in pieces of " << cut;
                }
            }
        }
    }
}

/* Lines whose ends and escape marks are looked for together: what one
 * line holds (an encoded form, a '[' or '(' as its last byte) tells
 * nothing of the next, wherever the line ends in a block. */
TEST(AddressScanner, EachLineOfAStreamOnItsOwn) {
    std::vector<const Case *> cases = table_cases();
    auto add = [&](const auto &table) {
        for (const Case &c : table)
            cases.push_back(&c);
    };
    /* lines whose only escapes start with '[' or '(' */
    const Case kBracketEscapes[] = {
        {"198[dot]51[dot]100[dot]7", "<4:198[dot]51[dot]100[dot]7=198.51.100.7>"},
        {"198(dot)51(dot)100(dot)7", "<4:198(dot)51(dot)100(dot)7=198.51.100.7>"},
        {"198(.)51(.)100(.)7", "<4:198(.)51(.)100(.)7=198.51.100.7>"},
        {"2001[:]db8[:][:]1", "<6:2001[:]db8[:][:]1=2001:db8::1>"},
    };
    add(kBracketEscapes);
    const Case kBrackets[] = {{"see [", "see ["}, {"see (", "see ("}};
    add(kBrackets);
    for (std::size_t c = 0; c < cases.size(); c++) {
        const Case *next = cases[(c + 1) % cases.size()], *bracket = &kBrackets[c % 2];
        const std::pair<const Case *, const Case *> pairs[] = {
            {cases[c], next}, {cases[c], bracket}, {bracket, cases[c]}};
        for (const auto &[a, b] : pairs) {
            for (std::size_t k = 0; k <= 40; k++) {
                const std::string input = filler(k) + a->input + "\n" + b->input + "\n";
                const std::string want = filler(k) + a->want + "\n" + b->want + "\n";
                SCOPED_TRACE(testing::Message() << "input \"" << input << "\"");
                for (const bool hosts : {false, true}) {
                    EXPECT_EQ(scan_exact(input, input.size(), hosts), want);
                    EXPECT_EQ(scan_exact(input, 16, hosts), want) << "in pieces of 16";
                }
            }
        }
    }
}

TEST(AddressScanner, HostTable) {
    const Case cases[] = {
        {":nick!~user@irc.example.net PRIVMSG", ":nick!~user@<h:irc.example.net> PRIVMSG"},
        {"nick!user@192.0.2.1 joined", "nick!user@<4:192.0.2.1> joined"},
        {"n!u@2001:db8::1", "n!u@<6:2001:db8::1>"},
        {"<[a]`^{|}_-9!u@localhost.>", "<[a]`^{|}_-9!u@<h:localhost>.>"},
        {"n!u@a.b/c_d-e:f,g n!u@c_d/a.b", "n!u@<h:a.b>/c_d-e:f,g n!u@<h:c_d/a.b>"},
        // the nick is what no nick byte precedes; the host ends at the first other byte
        {"a!b!c@irc.example.net", "a!b!c@<h:irc.example.net>"},
        {"a!b@c@irc.example.net", "a!b@<h:c>@<h:irc.example.net>"},
        // any user@host, wherever it stands
        {"user@irc.example.net 1nick!u@a.example -n!@b.example",
         "user@<h:irc.example.net> 1nick!u@<h:a.example> -n!@<h:b.example>"},
        {"-NickServ- alice (~a@dsl-7.pool.isp.example.com) [u@h]",
         "-NickServ- alice (~a@<h:dsl-7.pool.isp.example.com>) [u@<h:h>]"},
        {"@everyone hi @ irc.example.net \x03@h", "@everyone hi @ irc.example.net \x03@h"},
        // addresses and ranges after '@' are found as such; masks and cloaks stay
        {"n!u@198.51.100.0/24 n!u@2001:DB8::1 n!u@198.51.100.7/24x",
         "n!u@<4/24:198.51.100.0/24=198.51.100.0> n!u@<6:2001:DB8::1=2001:db8::1> "
         "n!u@<4:198.51.100.7>/24x"},
        {"+b *!*@192.0.2.* *!*@*.example.net",
         "+b *!*@<4/24:192.0.2.*=192.0.2.0> *!*@*.example.net"},
        {"n!u@hidden-B0E590E5.example.net n!u@hidden-B0E590E5 n!u@214E3F6A.BFFAEB83.D610A608.IP",
         "n!u@hidden-B0E590E5.example.net n!u@hidden-B0E590E5 n!u@214E3F6A.BFFAEB83.D610A608.IP"},
        {"n!u@B6089985:19474E2D:9F5DC90B:IP n!u@other-B0E590E5.example.net",
         "n!u@B6089985:19474E2D:9F5DC90B:IP n!u@<h:other-B0E590E5.example.net>"},
        {"n!u@c-198-51-100-7.hsd1.example.net", "n!u@<h:c-198-51-100-7.hsd1.example.net>"},
        /* a cloak whose kept tail still spells an address is no hiding */
        {"n!u@hidden-287D74B1.c-198-51-100-7.example.net",
         "n!u@<h:hidden-287D74B1.c-198-51-100-7.example.net>"},
        {"n!u@*.192.0.2.1", "n!u@*.<4:192.0.2.1>"},
        {"n!u@[2001:db8::1]", "n!u@[<6:2001:db8::1>]"},
        {"n!u@...", "n!u@..."},
        {"n!u@::", "n!u@::"},
        // after an address or a host name, ":PORT" and "/PATH" stay, every byte
        {"sip:100@198.51.100.7:5060 root@198.51.100.7:/srv/ https://user:pw@198.51.100.7/panel",
         "sip:100@<4:198.51.100.7>:5060 root@<4:198.51.100.7>:/srv/ "
         "https://user:pw@<4:198.51.100.7>/panel"},
        {"user@c-198-51-100-7.example.net:22 git@irc.example.net:repo.git",
         "user@<h:c-198-51-100-7.example.net>:22 git@<h:irc.example.net>:repo.git"},
        {"u@10.0.0.0/8:x u@10.0.0.5/8 u@[2001:db8::1]:5060 u@2001:db8::1/64",
         "u@<4/8:10.0.0.0/8=10.0.0.0>:x u@<4:10.0.0.5>/8 u@[<6:2001:db8::1>]:5060 "
         "u@<6:2001:db8::1>/64"},
        {"u@hidden-B0E590E5.example.net:6667 u@unaffiliated/nick",
         "u@hidden-B0E590E5.example.net:6667 u@<h:unaffiliated/nick>"},
        {"rsync://u@c-198-51-100-7.example.net/mod https://u@irc.example.net/x:y",
         "rsync://u@<h:c-198-51-100-7.example.net>/mod https://u@<h:irc.example.net>/x:y"},
    };
    for (const Case &c : cases)
        expect_scan(c.input, c.want, true);
    expect_scan(":nick!~user@irc.example.net 192.0.2.1",
                ":nick!~user@irc.example.net <4:192.0.2.1>", false);
}

TEST(AddressScanner, LengthLimits) {
    const std::string host(cloakctl::kMaxHost - 4, 'h');
    expect_scan("n!u@" + host + ".net x", "n!u@<h:" + host + ".net> x", true);
    /* a host too long is ordinary text, with its addresses found */
    const std::string long_host = "192.0.2.1-" + std::string(cloakctl::kMaxHost, 'h');
    expect_scan("n!u@" + long_host + " x", "n!u@<4:192.0.2.1>-" + long_host.substr(10) + " x",
                true);
    /* a word of any length passes through */
    const std::string digits(10000, '1');
    expect_scan(digits + " 1.2.3.4:" + digits, digits + " <4:1.2.3.4>:" + digits, false);
}

/* Every spelling of an IPv6 address is cloaked as the text inet_ntop
 * writes for it: runs of zero groups of every length and place (ties,
 * the IPv4 tails of ::ffff:0:0/96 and ::/96 and their near misses), read
 * from the full form in both letter cases. */
TEST(AddressScanner, CanonicalIpv6IsInetNtops) {
    std::mt19937 rng(19);
    const unsigned kinds[] = {0, 0, 0, 1, 0xffff, 0xfffe, 0xabc, 0x1000};
    for (int n = 0; n < 20000; n++) {
        unsigned char addr[16];
        for (int k = 0; k < 8; k++) {
            const unsigned g = n % 3 ? kinds[rng() % 8] : rng() & 0xffff;
            addr[2 * k] = static_cast<unsigned char>(g >> 8);
            addr[2 * k + 1] = static_cast<unsigned char>(g);
        }
        if (n % 5 == 0) /* an IPv4 tail, maybe after ::ffff */
            for (int k = 0; k < 10; k++)
                addr[k] = 0;
        if (n % 10 == 0)
            addr[10] = addr[11] = 0xff;
        char expected[INET6_ADDRSTRLEN];
        ASSERT_TRUE(inet_ntop(AF_INET6, addr, expected, sizeof expected));
        for (const char *format : {"%x:%x:%x:%x:%x:%x:%x:%x", "%X:%X:%X:%X:%X:%X:%X:%X"}) {
            char full[64];
            unsigned g[8];
            for (int k = 0; k < 8; k++)
                g[k] = static_cast<unsigned>(addr[2 * k]) << 8 | addr[2 * k + 1];
            std::snprintf(full, sizeof full, format, g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                          g[7]);
            cloakctl::SpelledAddress a;
            ASSERT_TRUE(cloakctl::read_whole_address(full, &a)) << full;
            EXPECT_STREQ(a.canonical, expected) << full;
        }
    }
}

/* Lines longer than a segment, with and without spaces: every address is
 * found, and the result does not depend on how the line arrives. */
TEST(AddressScanner, LongLines) {
    /* the last two have no byte a segment ends after but the address
     * bytes' run: no address is cut in two */
    for (const char *unit : {"at 192.0.2.1 ", "(192.0.2.1)",
                             "\xc3\xa9"
                             "192.0.2.1",
                             "192.0.2.1,", ";192.0.2.1"}) {
        std::string in, want;
        const std::string u(unit);
        const std::size_t at = u.find("192.0.2.1");
        for (std::size_t n = 0; in.size() < 3 * cloakctl::kMaxSegment; n++) {
            in += u;
            want += u.substr(0, at) + "<4:192.0.2.1>" + u.substr(at + 9);
        }
        in += "\nnext 2001:db8::1";
        want += "\nnext <6:2001:db8::1>";
        for (const bool hosts : {false, true}) {
            SCOPED_TRACE(testing::Message() << "unit \"" << unit << "\"");
            EXPECT_EQ(scan(in, hosts), want);
            std::vector<std::string_view> pieces;
            for (std::size_t i = 0; i < in.size(); i += 997)
                pieces.push_back(std::string_view(in).substr(i, 997));
            EXPECT_EQ(scan_pieces(pieces, hosts), want);
        }
    }
}

/* A line longer than a segment, of fields between separators: each unit
 * (an address, a range, a host name that carries an address, encoded
 * forms) put at every offset across the end of the first segment is found
 * whole, whichever byte separates the fields. */
TEST(AddressScanner, LongLineCutsSweep) {
    const Case units[] = {
        {"198.51.100.7", "<4:198.51.100.7>"},
        {"198.51.100.0/24", "<4/24:198.51.100.0/24=198.51.100.0>"},
        {"2001:db8::1", "<6:2001:db8::1>"},
        {"c-198-51-100-7.hsd1.example.net", "<h:c-198-51-100-7.hsd1.example.net>"},
        {"c-198-51-100-7.hsd1.example.net:6667", "<h:c-198-51-100-7.hsd1.example.net>:6667"},
        {"198&#46;51&#46;100&#46;7", "<4:198&#46;51&#46;100&#46;7=198.51.100.7>"},
        {"198%2E51%2E100%2E7", "<4:198%2E51%2E100%2E7=198.51.100.7>"},
        {"198.51.100[.]7", "<4:198.51.100[.]7=198.51.100.7>"},
        {"198.51.\xe2\x80\x8b"
         "100.7",
         "<4:198.51.\xe2\x80\x8b"
         "100.7=198.51.100.7>"},
        {"198.51.100.7.52314", "<4:198.51.100.7>.52314"},
        {"198_51_100_7", "<4:198_51_100_7=198.51.100.7>"},
    };
    const std::size_t seg = cloakctl::kMaxSegment;
    for (const char sep : {',', ';', '|', '#', '/', '\x01'})
        for (const Case &u : units) {
            const std::string unit(u.input);
            std::string in, want;
            for (std::size_t off = 0; off <= unit.size() + 1; off++) {
                /* fields up to the unit's start, seg - off bytes into the line */
                std::string head;
                while (head.size() < seg - off)
                    head += std::string("qrstuvw") + sep;
                head.resize(seg - off - 1);
                head += sep;
                std::string tail;
                for (int k = 0; k < 300; k++)
                    tail += std::string(1, sep) + "qrstuvw";
                in += head + unit + tail + "\n";
                want += head + u.want + tail + "\n";
            }
            SCOPED_TRACE(testing::Message()
                         << "separator " << static_cast<int>(sep) << ", unit \"" << unit << "\"");
            EXPECT_EQ(scan(in, false), want);
            std::vector<std::string_view> pieces;
            for (std::size_t i = 0; i < in.size(); i += 4093)
                pieces.push_back(std::string_view(in).substr(i, 4093));
            EXPECT_EQ(scan_pieces(pieces, true), want);
        }
}

/* Cut just after every cut byte, each piece scanned as a stream of its own:
 * the pieces' results joined are the whole stream's. */
TEST(AddressScanner, SafeCutPoints) {
    std::string stream;
    for (const Case &c : kAddressCases)
        stream += std::string(c.input) + "\n";
    stream += ":nick!~user@irc.example.net PRIVMSG #c :hi 192.0.2.1\r\n";
    stream += "\0n!u@2001:db8::1\t[::]\x7f"
              "10.0.0.1 x!y@localhost\n"s;
    stream += "\x03"
              "04198.51.100.7\x1b[0m \x01"
              "DCC SEND f 3221225985 0\x01\n";
    /* bytes from 0x80 up cut too: UTF-8 around addresses, nicks and hosts */
    stream += "\xc3\xa9"
              "192.0.2.1\xff\xe2\x80\x9cn!u@irc.example.net\xe2\x80\x9d:a\xc3\xa9!u@h";
    for (const bool hosts : {false, true}) {
        const std::string whole = scan(stream, hosts);
        std::string joined;
        std::size_t start = 0;
        for (std::size_t i = 0; i < stream.size(); i++)
            if (cloakctl::is_cut_byte(static_cast<unsigned char>(stream[i]))) {
                joined += scan(std::string_view(stream).substr(start, i + 1 - start), hosts);
                start = i + 1;
            }
        joined += scan(std::string_view(stream).substr(start), hosts);
        EXPECT_EQ(joined, whole) << (hosts ? "with hosts" : "without hosts");
    }
}

/* The chunk source's chunks, one scanner carried on over each open chunk
 * and starting afresh after any other, as the command's workers do: the
 * whole stream's result, whatever the stream and however small the block.
 * Streams without a safe cut byte for many blocks go out as open chunks,
 * and none is longer than two blocks. */
TEST(AddressScanner, ChunkSourceChunks) {
    auto times = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += piece;
        return out;
    };
    const std::vector<std::string> streams = {
        /* every host is found, and every cut would change one */
        times("a!a@", 200) + "\n" + "n!u@irc.example.net" + times("!u@irc.example.net", 40),
        times("(192.0.2.1),[2001:db8::1]:6667,", 30) + " tail",
        times("1.2.3.4.", 60) + "\n" + times("qwrtyzx", 80) + "192.0.2.1",
        times("at 192.0.2.1 and n!u@2001:db8::1\r\n", 20) + times("\xc3\xa9"
                                                                  "10.0.0.1",
                                                                  20),
        "ends in 192.0.",
    };
    for (const std::string &stream : streams)
        for (const bool hosts : {false, true})
            for (const std::size_t block : {2, 3, 7, 64, 4096}) {
                SCOPED_TRACE(testing::Message() << "block " << block << (hosts ? ", hosts" : "")
                                                << ", stream \"" << stream.substr(0, 40) << "\"");
                std::FILE *file = std::tmpfile();
                ASSERT_NE(file, nullptr);
                ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
                ASSERT_EQ(std::fflush(file), 0);
                std::rewind(file);
                cloakctl::RedactChunkSource source({{"stream", nullptr, fileno(file)}}, block);
                AddressScanner scanner(hosts, "hidden");
                MarkingSink sink;
                std::string chunk, given;
                bool open = false;
                while (source.next(&chunk) == 1) {
                    open = source.last_open();
                    EXPECT_LT(chunk.size(), 2 * block);
                    given += chunk;
                    scanner.feed(chunk, sink);
                    if (!open)
                        scanner.finish(sink);
                }
                std::fclose(file);
                EXPECT_FALSE(open);
                EXPECT_EQ(given, stream);
                EXPECT_EQ(sink.out, scan(stream, hosts));
            }
}

} // namespace
