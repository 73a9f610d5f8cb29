/*
 * address_scanner_test.cpp - which texts of a byte stream `cloakctl
 * redact` replaces, with the host's own is_valid_ip as the classifier, and
 * that the answer does not depend on how the stream arrives: in one piece,
 * byte by byte, split anywhere, cut at safe cut points into streams of
 * their own, or in the chunks the command's chunk source makes of it.
 *
 * Found texts are shown as <4:TEXT>, <6:TEXT> and <h:TEXT>.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "address_scanner.h"
#include "quobbleton.h"
#include "redact_chunks.h"

namespace {

using cloakctl::AddressScanner;
using cloakctl::FoundKind;
using namespace std::string_literals;

class MarkingSink final : public cloakctl::ScanSink {
  public:
    void pass(std::string_view bytes) override { out += bytes; }
    void found(FoundKind kind, std::string_view text) override {
        out += kind == FoundKind::ipv4 ? "<4:" : kind == FoundKind::ipv6 ? "<6:" : "<h:";
        out += text;
        out += ">";
    }
    std::string out;
};

std::string scan_pieces(const std::vector<std::string_view> &pieces, bool hosts) {
    AddressScanner scanner(is_valid_ip, hosts);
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
    {"(192.0.2.1),<10.0.0.1>", "(<4:192.0.2.1>),<<4:10.0.0.1>>"},
    {"2001:db8::1", "<6:2001:db8::1>"},
    {"::1 and FE80::1:2", "<6:::1> and <6:FE80::1:2>"},
    {"::ffff:192.0.2.1", "<6:::ffff:192.0.2.1>"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255",
     "<6:ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255>"},
    // a sentence end
    {"from 192.0.2.1.", "from <4:192.0.2.1>."},
    {"at 2001:db8::1: hi", "at <6:2001:db8::1>: hi"},
    {"fe80::.", "<6:fe80::>."},
    {"192.0.2.1...", "<4:192.0.2.1>..."},
    {"192.0.2.1....", "192.0.2.1...."},
    // IPv4 with a port
    {"192.0.2.1:6667", "<4:192.0.2.1>:6667"},
    {"192.0.2.1:65535...", "<4:192.0.2.1>:65535..."},
    {"192.0.2.1:123456", "192.0.2.1:123456"},
    {"2001:db8::1:6667", "<6:2001:db8::1:6667>"},
    // one leading ':'
    {":192.0.2.1", ":<4:192.0.2.1>"},
    {"PRIVMSG #c :::1", "PRIVMSG #c :<6:::1>"},
    {"::192.0.2.1:6667", "::192.0.2.1:6667"},
    // brackets
    {"[2001:db8::1]:6667", "[<6:2001:db8::1>]:6667"},
    {"[::]", "[<6:::>]"},
    {"[::1]:6697", "[<6:::1>]:6697"},
    // these stay
    {"1.2.3.4.5", "1.2.3.4.5"},
    {"256.1.2.3", "256.1.2.3"},
    {"12:34:56", "12:34:56"},
    {"v1.2.3.4", "v1.2.3.4"},
    {"2001:db8::1::2", "2001:db8::1::2"},
    {":: hi :: [::", ":: hi :: [::"},
    {":::", ":::"},
    {"192.0.2.1x x192.0.2.1 _192.0.2.1 192.0.2.1_", "192.0.2.1x x192.0.2.1 _192.0.2.1 192.0.2.1_"},
    {"1.2.3 01.2.3.4 deadbeef face", "1.2.3 01.2.3.4 deadbeef face"},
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

TEST(AddressScanner, HostTable) {
    const Case cases[] = {
        {":nick!~user@irc.example.net PRIVMSG", ":nick!~user@<h:irc.example.net> PRIVMSG"},
        {"nick!user@192.0.2.1 joined", "nick!user@<4:192.0.2.1> joined"},
        {"n!u@2001:db8::1", "n!u@<6:2001:db8::1>"},
        {"<[a]`^{|}_-9!u@localhost.>", "<[a]`^{|}_-9!u@<h:localhost>.>"},
        {"n!u@a.b/c_d-e:f,g", "n!u@<h:a.b/c_d-e:f>,g"},
        // the nick is what no nick byte precedes; the host ends at the first other byte
        {"a!b!c@irc.example.net", "a!b!c@<h:irc.example.net>"},
        {"a!b@c@irc.example.net", "a!b@<h:c>@irc.example.net"},
        // no nick!user before the '@'
        {"user@irc.example.net", "user@irc.example.net"},
        {"nick!@irc.example.net", "nick!@irc.example.net"},
        {"1nick!u@irc.example.net", "1nick!u@irc.example.net"},
        {"-nick!u@irc.example.net", "-nick!u@irc.example.net"},
        {"n!u@[2001:db8::1]", "n!u@[<6:2001:db8::1>]"},
        {"n!u@...", "n!u@..."},
        {"n!u@::", "n!u@::"},
    };
    for (const Case &c : cases)
        expect_scan(c.input, c.want, true);
    expect_scan(":nick!~user@irc.example.net 192.0.2.1",
                ":nick!~user@irc.example.net <4:192.0.2.1>", false);
}

TEST(AddressScanner, LengthLimits) {
    const std::string nick(cloakctl::kMaxNick, 'n');
    const std::string user(cloakctl::kMaxUser, 'u');
    const std::string host(cloakctl::kMaxHost - 4, 'h');
    expect_scan(nick + "!" + user + "@" + host + ".net",
                nick + "!" + user + "@<h:" + host + ".net>", true);
    expect_scan("n" + nick + "!u@h", "n" + nick + "!u@h", true);
    expect_scan("n!u" + user + "@h", "n!u" + user + "@h", true);
    /* a host too long is ordinary text, with its addresses found */
    const std::string long_host = "192.0.2.1-" + std::string(cloakctl::kMaxHost, 'h');
    expect_scan("n!u@" + long_host + " x", "n!u@<4:192.0.2.1>-" + long_host.substr(10) + " x",
                true);
    /* a run of any length passes through */
    const std::string digits(10000, '1');
    expect_scan(digits + " 1.2.3.4:" + digits, digits + " 1.2.3.4:" + digits, false);
    const std::string longest = ":ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255...";
    ASSERT_EQ(longest.size(), cloakctl::kMaxRun - 6);
    expect_scan(longest, ":<6:" + longest.substr(1, 45) + ">...", false);
}

/* Cut just after every cut byte, each piece scanned as a stream of its own:
 * the pieces' results joined are the whole stream's. */
TEST(AddressScanner, SafeCutPoints) {
    std::string stream;
    for (const Case &c : kAddressCases)
        stream += std::string(c.input) + "\n";
    stream += ":nick!~user@irc.example.net PRIVMSG #c :hi 192.0.2.1\r\n";
    stream += "\0n!u@2001:db8::1\t[::]\x7f"
              "10.0.0.1 x!y@localhost"s;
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
                AddressScanner scanner(is_valid_ip, hosts);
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
