/*
 * fuzz_cloakctl_input.cpp - cloakctl's handling of what operators type: a
 * `cloakctl cloak` input line, and a `cloakctl mask` range with the ban
 * mask built from the module's cloak.
 *
 * The whole input also goes through the line chunker as standard input
 * would: its chunks must hold its lines, whole and in order, each cut to
 * the line bound plus one byte.
 *
 * Input: LINE '\n' RANGE '\n' REST. LINE goes through parse_input_line,
 * RANGE through parse_cidr and build_mask; REST picks an address inside the
 * range, whose real cloak the mask must match, and is also given to
 * build_mask as a cloak text of its own. The range's exact cover (the
 * masks `cloakctl mask` prints) must be the range's networks of one
 * length in order, and the one that holds the address must be the one
 * whose mask matches it.
 */
#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "address/cidr.h"
#include "cloak_checks.h"
#include "config_parser.h"
#include "input/input_line.h"
#include "input/line_chunks.h"
#include "module_loader.h"
#include "reports.h"

namespace {

using cloak_fuzz::require;

constexpr std::string_view kWhiteSpace = " \t\v\f\r";

constexpr const char *kKeysConfig = "set { cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; "
                                    "\"aB3dE6gH9jK2mN\"; \"Zz9Yy8Xx7Ww6\"; }; };";

minihost::Host *host = nullptr;

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool is_address(std::string_view text) {
    const std::string s(text);
    unsigned char a[16];
    return inet_pton(AF_INET, s.c_str(), a) == 1 || inet_pton(AF_INET6, s.c_str(), a) == 1;
}

void check_input_line(std::string_view line) {
    cloakctl::InputLine in{};
    std::string error;
    if (!cloakctl::parse_input_line(line, &in, &error)) {
        require(!error.empty() && error.find('\n') == std::string::npos,
                "refused line without a one-line reason", error);
        return;
    }
    require(error.empty(), "accepted line with a reason", error);
    std::string_view kept = line;
    if (!kept.empty() && kept.back() == '\r')
        kept.remove_suffix(1);
    require(kept.find('\0') == std::string_view::npos, "accepted a line with a NUL byte");
    require(inside(in.text, line) && inside(in.ip, line), "fields do not point into the line");
    require(in.text.find_first_of(kWhiteSpace) == std::string_view::npos &&
                in.ip.find_first_of(kWhiteSpace) == std::string_view::npos,
            "a field holds white space", line);
    require(in.has_ip == !in.ip.empty(), "has_ip disagrees with the IP field", line);
    require(!in.has_ip || !in.text.empty(), "an IP field without a text field", line);
    require(!in.has_ip || is_address(in.ip), "IP field is not an address", in.ip);

    /* the fields written back with one space read the same */
    const std::string again = std::string(in.text) + (in.has_ip ? " " + std::string(in.ip) : "");
    cloakctl::InputLine re{};
    require(cloakctl::parse_input_line(again, &re, nullptr) && re.text == in.text &&
                re.ip == in.ip && re.has_ip == in.has_ip,
            "fields do not read back the same", again);
}

/* '*' stands for one whole component, anything else must be equal. */
bool mask_matches(std::string_view mask, std::string_view cloak, char sep) {
    while (true) {
        const std::size_t m = mask.find(sep), c = cloak.find(sep);
        const std::string_view mp = mask.substr(0, m), cp = cloak.substr(0, c);
        if (mp != "*" && mp != cp)
            return false;
        if (m == std::string_view::npos || c == std::string_view::npos)
            return m == c;
        mask.remove_prefix(m + 1);
        cloak.remove_prefix(c + 1);
    }
}

/* An address of the range: its network address with the host bits taken
 * from rest, written in canonical form. */
std::string member_of(const cloakctl::Cidr &range, std::string_view rest) {
    const int af = range.family == 4 ? AF_INET : AF_INET6;
    const int bytes = range.family == 4 ? 4 : 16;
    unsigned char a[16];
    require(inet_pton(af, range.address.c_str(), a) == 1, "range address does not read back",
            range.address);
    for (int i = 0; i < bytes; i++) {
        const int kept = range.prefix - 8 * i;
        const unsigned char fill = i < static_cast<int>(rest.size()) ? rest[i] : 0xa5;
        const unsigned char host_bits = kept <= 0   ? 0xff
                                        : kept >= 8 ? 0
                                                    : static_cast<unsigned char>(0xff >> kept);
        require((a[i] & host_bits) == 0, "host bits left set", range.address);
        a[i] |= fill & host_bits;
    }
    char text[INET6_ADDRSTRLEN];
    require(inet_ntop(af, a, text, sizeof text) != nullptr, "inet_ntop failed");
    return text;
}

/* The first bits bits of two addresses of a family agree. */
bool same_prefix(const unsigned char *a, const unsigned char *b, int bits) {
    for (int i = 0; i < bits; i++)
        if (((a[i / 8] ^ b[i / 8]) >> (7 - i % 8)) & 1)
            return false;
    return true;
}

void check_exact_cover(const cloakctl::Cidr &range, std::string_view rest) {
    constexpr std::uint64_t kMostChecked = 256;
    const int max = range.family == 4 ? 32 : 128;
    const int af = range.family == 4 ? AF_INET : AF_INET6;
    const cloakctl::ExactCover cover = cloakctl::exact_cover(range);
    const int lengths4[] = {0, 16, 24, 32}, lengths6[] = {0, 64, 112, 128};
    const int *lengths = range.family == 4 ? lengths4 : lengths6;
    require(std::find(lengths, lengths + 4, cover.length) != lengths + 4 &&
                cover.length >= range.prefix,
            "an exact cover of a length no mask covers", range.address);
    for (int k = 0; k < 4; k++)
        require(!(lengths[k] >= range.prefix && lengths[k] < cover.length),
                "an exact cover narrower than it must be", range.address);
    require(cover.length - range.prefix >= 64 ||
                cover.count == std::uint64_t{1} << (cover.length - range.prefix),
            "an exact cover of the wrong count", range.address);
    if (cover.count > kMostChecked)
        return;

    const std::string member = member_of(range, rest);
    unsigned char base[16], m[16], previous[16] = {};
    require(inet_pton(af, range.address.c_str(), base) == 1 &&
                inet_pton(af, member.c_str(), m) == 1,
            "range or member does not read back", member);
    /* the host's cloak is in a buffer that the next cloak overwrites */
    const std::string member_cloak(host->cloak(member.c_str(), nullptr));
    int matching = 0;
    for (std::uint64_t i = 0; i < cover.count; i++) {
        const std::string inner = cloakctl::inner_network(range, cover.length, i);
        unsigned char a[16];
        require(inet_pton(af, inner.c_str(), a) == 1, "an inner network is no address", inner);
        cloakctl::Cidr block{};
        require(cloakctl::parse_cidr(inner + "/" + std::to_string(cover.length), &block, nullptr) &&
                    block.address == inner,
                "an inner network with host bits set", inner);
        require(same_prefix(a, base, range.prefix), "an inner network outside the range", inner);
        require(i == 0 || std::memcmp(previous, a, max / 8) < 0, "inner networks out of order",
                inner);
        std::memcpy(previous, a, sizeof previous);
        if (cover.length == 0)
            continue;
        const char *cloak = host->cloak(inner.c_str(), nullptr);
        cloakctl::MaskResult mask;
        std::string error;
        require(cloakctl::build_mask(block, cloak, &mask, &error) && mask.warning.empty(),
                "no exact mask for an inner network", inner + " " + error);
        const bool holds = same_prefix(a, m, cover.length);
        /* two networks share a mask only where their 32-bit components
         * collide, far too rarely to be met */
        require(mask_matches(mask.mask, member_cloak, range.family == 4 ? '.' : ':') == holds,
                holds ? "the mask of the network holding an address misses its cloak"
                      : "the mask of another network matches an address's cloak",
                mask.mask + " / " + member + " " + member_cloak);
        matching += holds;
    }
    require(cover.length == 0 || matching == 1, "no inner network holds the address", member);
}

void check_range(std::string_view text, std::string_view rest) {
    cloakctl::Cidr range{};
    std::string error;
    if (!cloakctl::parse_cidr(text, &range, &error)) {
        require(!error.empty() && error.find('\n') == std::string::npos,
                "refused range without a one-line reason", error);
        return;
    }
    const int max = range.family == 4 ? 32 : 128;
    require((range.family == 4 || range.family == 6) && range.prefix >= 0 && range.prefix <= max,
            "range out of bounds", text);
    cloakctl::Cidr again{};
    require(
        cloakctl::parse_cidr(range.address + "/" + std::to_string(range.prefix), &again, nullptr) &&
            again.address == range.address && again.prefix == range.prefix,
        "range does not read back the same", range.address);

    check_exact_cover(range, rest);

    std::string warning;
    const int covered = cloakctl::mask_prefix(range, &warning, &error);
    const int widest = range.family == 4 ? 16 : 64;
    require((covered < 0) == (range.prefix < widest), "wrong ranges refused", text);
    if (covered < 0)
        return;
    require(covered <= range.prefix && (covered == range.prefix) == warning.empty(),
            "covered length or warning wrong", text);

    const std::string network_cloak(host->cloak(range.address.c_str(), nullptr));
    cloakctl::MaskResult mask;
    require(cloakctl::build_mask(range, network_cloak, &mask, &error),
            "no mask from the module's own cloak", error);
    const std::string member = member_of(range, rest);
    const char *member_cloak = host->cloak(member.c_str(), nullptr);
    require(mask_matches(mask.mask, member_cloak, range.family == 4 ? '.' : ':'),
            "the mask misses the cloak of an address in the range",
            mask.mask + " / " + member + " " + member_cloak);

    /* any text as the cloak: no crash, and a mask only one that matches it */
    if (cloakctl::build_mask(range, rest, &mask, &error))
        require(mask_matches(mask.mask, rest, range.family == 4 ? '.' : ':'),
                "a mask that misses the cloak it was built from", mask.mask);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host = new minihost::Host;
    require(host->load_module(CLOAK_MODULE_PATH) != nullptr, "cannot load the module",
            CLOAK_MODULE_PATH);
    std::string error;
    ConfigFile *conf = minihost::config_parse("keys.conf", kKeysConfig, &error);
    require(conf != nullptr && host->start(conf), "the keys configuration was refused", error);
    minihost::config_free(conf);
    return 0;
}

/* The whole input as a stream for `cloakctl cloak`: the chunks hold its
 * lines in order, whole, each cut to the bound plus one byte. */
void check_line_chunks(std::string_view input) {
    constexpr std::size_t kBound = 4096;
    /* one memory file for the whole run: making one per input costs more
     * than the checks */
    static const int fd = memfd_create("fuzz-input", 0);
    require(fd >= 0, "memfd_create failed");
    require(ftruncate(fd, 0) == 0 &&
                pwrite(fd, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()) &&
                lseek(fd, 0, SEEK_SET) == 0,
            "cannot write the input");
    cloakctl::LineChunkSource source(fd, kBound);
    std::string expected, chunk, got;
    for (std::size_t pos = 0; pos < input.size();) {
        const std::size_t nl = input.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? input.size() : nl;
        expected.append(input.substr(pos, std::min(end - pos, kBound + 1)));
        if (nl != std::string_view::npos)
            expected.push_back('\n');
        pos = end + 1;
    }
    int r;
    while ((r = source.next(&chunk)) == 1) {
        require(!chunk.empty(), "empty chunk");
        got += chunk;
        require(got.back() == '\n' || got.size() == expected.size(), "a chunk ends inside a line");
    }
    require(r == 0, "read failure on a memory file");
    require(got == expected, "chunks do not hold the input's lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    check_line_chunks(input);
    const std::size_t first = input.find('\n');
    check_input_line(input.substr(0, first));
    if (first == std::string_view::npos)
        return 0;
    input.remove_prefix(first + 1);
    const std::size_t second = input.find('\n');
    check_range(input.substr(0, second),
                second == std::string_view::npos ? std::string_view() : input.substr(second + 1));
    return 0;
}
