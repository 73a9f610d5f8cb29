/*
 * fuzz_redact_scanner.cpp - the address scanner of `cloakctl redact` on any
 * byte stream.
 *
 * Input: one flags byte (bit 0: hosts on; the rest picks the piece sizes),
 * then the stream. Checked on every input:
 *   - found texts and passed bytes, in order, are the stream exactly;
 *   - every address found is cloaked as its canonical text (one the host's
 *     is_valid_ip accepts, of the family found, the text inet_ntop writes
 *     for it), and touches no letter or digit (but those of an escape
 *     before it, or of a text found just before or after it);
 *   - no address found is left in the output in any of its spellings: the
 *     output, with a cloak of the module's shape for each found text,
 *     scanned again, and decoded (address_decoding.h) and scanned again,
 *     shows none of the addresses found the first time;
 *   - no byte is lost: the redactor's output holds every byte that is no
 *     part of a found text, in order;
 *   - the result is the same whole, in pieces of varying sizes, cut at
 *     safe cut points into streams of their own, and in the chunks the
 *     redact command's chunk source gives (with a small block, so that
 *     long stretches without a safe cut byte go out as open chunks), one
 *     scanner carried on over each open chunk;
 *   - the cache of recent cloaks never changes the output: a redactor
 *     with a cache of one set (each new text evicts an older one) writes
 *     what a redactor without a cache writes.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "address/ip_address.h"
#include "cloak_checks.h"
#include "quobbleton.h"
#include "rewrite/address_decoding.h"
#include "rewrite/address_scanner.h"
#include "rewrite/redact_chunks.h"
#include "rewrite/redactor.h"

namespace {

using cloak_fuzz::require;
using cloakctl::decode_text;
using cloakctl::FoundKind;

struct Piece {
    bool found;
    FoundKind kind;
    std::string text;
    std::string cloak;
    int prefix;
    bool operator==(const Piece &) const = default;
};

/* Adjacent passed bytes are joined, so results compare whatever the split. */
class RecordingSink final : public cloakctl::ScanSink {
  public:
    void pass(std::string_view bytes) override {
        if (bytes.empty())
            return;
        if (!pieces.empty() && !pieces.back().found)
            pieces.back().text += bytes;
        else
            pieces.push_back({false, FoundKind::Host, std::string(bytes), {}, -1});
    }
    void found(const cloakctl::FoundText &f) override {
        require(!f.text.empty() && !f.cloak.empty(), "empty found text");
        pieces.push_back({true, f.kind, std::string(f.text), std::string(f.cloak), f.prefix});
    }
    std::vector<Piece> pieces;
};

bool touch(int c) {
    return c >= 0 && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

/* Whether text ends in a formatting code or an escape whose letters or
 * digits an address may follow: \x03 and colour digits, \x04 and a hex
 * colour, ESC [ ... final byte, a backslash escape. */
/* ESC [, parameter bytes, intermediate bytes and a final byte, ending
 * text: its parameters may run to any length. */
bool ends_in_csi(std::string_view text) {
    std::size_t i = text.size();
    auto in = [&](unsigned char lo, unsigned char hi) {
        return i > 0 && static_cast<unsigned char>(text[i - 1]) >= lo &&
               static_cast<unsigned char>(text[i - 1]) <= hi;
    };
    if (!in(0x40, 0x7e))
        return false;
    i--;
    while (in(0x20, 0x2f))
        i--;
    while (in(0x30, 0x3f))
        i--;
    return i >= 2 && text[i - 1] == '[' && text[i - 2] == '\x1b';
}

bool ends_in_escape(std::string_view text) {
    if (ends_in_csi(text))
        return true;
    /* "%2F", "=3D": an encoded byte, decoded to one that is no letter */
    if (text.size() >= 3 && (text[text.size() - 3] == '%' || text[text.size() - 3] == '='))
        return true;
    for (std::size_t back = 1; back <= 24 && back <= text.size(); back++) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if (c == 0x03 || c == 0x04 || c == 0x1b || c == '\\')
            return true;
        if (c == '\n')
            return false;
    }
    return false;
}

std::vector<Piece> scan(std::string_view stream, bool hosts, unsigned sizes,
                        std::string_view prefix = "hidden") {
    cloakctl::AddressScanner scanner(hosts, prefix);
    RecordingSink sink;
    std::size_t i = 0, step = 0;
    while (i < stream.size()) {
        const std::size_t n = sizes == 0 ? stream.size() : 1 + (sizes * 7 + step++ * 13) % 97;
        scanner.feed(stream.substr(i, n), sink);
        i += n < stream.size() - i ? n : stream.size() - i;
    }
    scanner.finish(sink);
    return sink.pieces;
}

void check_pieces(std::string_view stream, const std::vector<Piece> &pieces) {
    std::string joined;
    for (const Piece &p : pieces) {
        if (p.found && p.kind != FoundKind::Host) {
            const int before = joined.empty() ? -1 : static_cast<unsigned char>(joined.back());
            const std::size_t end = joined.size() + p.text.size();
            const int after = end < stream.size() ? static_cast<unsigned char>(stream[end]) : -1;
            const int family = p.kind == FoundKind::Ipv4 ? 4 : 6;
            require(p.cloak.size() <= cloakctl::kMaxAddressText, "found address too long", p.text);
            require(is_valid_ip(p.cloak.c_str()) == family, "found address of the wrong family",
                    p.text);
            unsigned char addr[16];
            char canonical[64];
            require(cloakctl::parse_ip(p.cloak, addr) == family &&
                        inet_ntop(family == 4 ? AF_INET : AF_INET6, addr, canonical,
                                  sizeof canonical) &&
                        p.cloak == canonical,
                    "found address not in canonical form", p.cloak);
            const bool after_found = &p != &pieces.front() && (&p - 1)->found;
            const bool before_found = &p != &pieces.back() && (&p + 1)->found;
            /* an address found in the decoded text may touch what an
             * encoding nearby decodes to */
            const std::string near = joined.substr(joined.size() > 24 ? joined.size() - 24 : 0) +
                                     p.text + std::string(stream.substr(end, 24));
            const bool encoded = cloakctl::has_encoded_text(
                reinterpret_cast<const unsigned char *>(near.data()), near.size());
            require((!touch(before) || after_found || ends_in_escape(joined) || encoded) &&
                        (!touch(after) || before_found || encoded),
                    "found address touches a word", p.text);
        }
        joined += p.text;
    }
    require(joined == stream, "the stream is not given back byte for byte");
}

/* The stream through the chunk source, as the command's workers see it. */
std::vector<Piece> scan_chunks(std::string_view stream, bool hosts, std::size_t block) {
    const int fd = memfd_create("redact-chunks", MFD_CLOEXEC);
    require(fd >= 0, "no memory file");
    for (std::size_t done = 0; done < stream.size();) {
        const ssize_t n = write(fd, stream.data() + done, stream.size() - done);
        require(n > 0, "cannot write the memory file");
        done += static_cast<std::size_t>(n);
    }
    require(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind the memory file");

    cloakctl::RedactChunkSource source({{"stream", nullptr, fd}}, block);
    cloakctl::AddressScanner scanner(hosts, "hidden");
    RecordingSink sink;
    std::string chunk, given;
    bool open = false;
    while (source.next(&chunk) == 1) {
        open = source.last_open();
        require(!chunk.empty() && chunk.size() < 2 * block, "a chunk of the wrong size");
        for (std::size_t i = 0; open && i < chunk.size(); i++)
            require(!cloakctl::is_cut_byte(static_cast<unsigned char>(chunk[i])),
                    "an open chunk holds a safe cut byte");
        given += chunk;
        if (!open && given.size() < stream.size())
            require(cloakctl::is_cut_byte(static_cast<unsigned char>(chunk.back())),
                    "a chunk ends where the stream cannot be cut");
        scanner.feed(chunk, sink);
        if (!open)
            scanner.finish(sink);
    }
    close(fd);
    require(!open && given == stream, "the chunks are not the stream");
    require(source.failures().empty(), "a memory file failed to read");
    return sink.pieces;
}

/* A cloak of the form the redactor writes for a piece found. */
std::string cloak_shape(const Piece &p) {
    if (p.kind == FoundKind::Host)
        return "hidden-9F5DC90B.example.net";
    const bool v4 = p.kind == FoundKind::Ipv4;
    if (p.prefix < 0)
        return v4 ? "214E3F6A.BFFAEB83.D610A608.IP" : "B6089985:19474E2D:9F5DC90B:IP";
    return v4 ? "*.BFFAEB83.D610A608.IP" : "*:*:9F5DC90B:IP";
}

/* The output as the redactor writes it (cloaks of the module's shape in
 * place of the texts found), scanned again: none of the single addresses
 * found the first time may be found in it. */
void check_nothing_left(const std::vector<Piece> &pieces, bool hosts) {
    std::string output;
    std::set<std::string> addresses;
    for (const Piece &p : pieces) {
        output += p.found ? cloak_shape(p) : p.text;
        if (p.found && p.kind != FoundKind::Host && p.prefix < 0)
            addresses.insert(p.cloak);
    }
    if (addresses.empty())
        return;
    for (const Piece &p : scan(output, hosts, 0))
        require(!p.found || p.kind == FoundKind::Host || p.prefix >= 0 ||
                    addresses.count(p.cloak) == 0,
                "an address found is left in the output", p.text);
    std::string decoded;
    std::vector<std::uint32_t> from, to;
    decode_text(reinterpret_cast<const unsigned char *>(output.data()), output.size(), &decoded,
                &from, &to);
    for (const Piece &p : scan(decoded, hosts, 0))
        require(!p.found || p.kind == FoundKind::Host || p.prefix >= 0 ||
                    addresses.count(p.cloak) == 0,
                "an address found is left in the decoded output", p.text);
}

/* Every byte that is no part of a found text is in the output, in order. */
void check_no_byte_lost(const std::vector<Piece> &pieces, std::string_view output) {
    std::size_t at = 0;
    for (const Piece &p : pieces) {
        if (p.found)
            continue;
        const std::size_t k = output.find(p.text, at);
        require(k != std::string_view::npos, "bytes of the input are lost", p.text);
        at = k + p.text.size();
    }
}

} // namespace

/* A cloak that shows its text, so that a wrong hit shows in the output;
 * the text's length picks one of two shapes, so that hits of texts of the
 * same length but another shape would show too. */
const char *text_cloak(void *context, const char *host, const char *) {
    auto *buffer = static_cast<std::string *>(context);
    buffer->assign(host);
    buffer->append(buffer->size() % 2 ? "|odd" : "|even");
    return buffer->c_str();
}

std::string redact_with_cache(std::string_view stream, bool hosts, std::size_t slots) {
    std::string context, out;
    cloakctl::Redactor redactor(text_cloak, &context, hosts, "net", slots);
    redactor.feed(stream, &out);
    redactor.finish(&out);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool hosts = data[0] & 1;
    const unsigned sizes = data[0] >> 1;
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);

    const std::vector<Piece> whole = scan(stream, hosts, 0);
    check_pieces(stream, whole);
    check_nothing_left(whole, hosts);
    require(scan(stream, hosts, sizes | 1) == whole, "pieces give another result");

    std::vector<Piece> cut;
    std::size_t start = 0;
    auto add = [&](std::string_view part) {
        for (Piece &p : scan(part, hosts, sizes)) {
            if (!p.found && !cut.empty() && !cut.back().found)
                cut.back().text += p.text;
            else
                cut.push_back(std::move(p));
        }
    };
    for (std::size_t i = 0; i < stream.size(); i++)
        if (cloakctl::is_cut_byte(static_cast<unsigned char>(stream[i]))) {
            add(stream.substr(start, i + 1 - start));
            start = i + 1;
        }
    add(stream.substr(start));
    require(cut == whole, "streams cut at safe cut points give another result");
    require(scan_chunks(stream, hosts, 2 + sizes % 64) == whole,
            "the chunk source's chunks give another result");
    const std::string redacted = redact_with_cache(stream, hosts, 0);
    check_no_byte_lost(scan(stream, hosts, 0, "net"), redacted);
    require(redact_with_cache(stream, hosts, cloakctl::CloakCache::kWays) == redacted,
            "the cache of recent cloaks changes the output");
    return 0;
}
