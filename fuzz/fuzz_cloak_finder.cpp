/*
 * fuzz_cloak_finder.cpp - the cloak finder of `cloakctl rekey` and
 * `cloakctl uncloak` on any ban list: the token scanner alone, and the
 * second pass that rewrites the tokens of a whole list.
 *
 * Input: one flags byte (bit 0: --both; the rest picks the piece sizes),
 * then the list. Checked on every input:
 *   - tokens and passed bytes, in order, are the list exactly;
 *   - the tokens are exactly the maximal runs of token bytes of at most
 *     kMaxCloakToken bytes: each touches no token byte on either side, and
 *     no shorter part of a longer run is ever one;
 *   - the result is the same whole and in pieces of varying sizes;
 *   - the rewrite, with every address cloak or mask replaced by a marker,
 *     changes those tokens and no other byte, line ends included; with
 *     --both each line with a replaced token comes out as it was, then
 *     rewritten, and every other line once;
 *   - rekey's pass (changeover_pass.h) only adds to the list with --both
 *     (the list is in its output, every byte in order) and only leaves out
 *     without it (its output is in the plain rewrite, in order).
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/cloak_form.h"
#include "cloak_checks.h"
#include "rewrite/ban_list_pass.h"
#include "rewrite/changeover_pass.h"
#include "rewrite/cloak_token.h"
#include "search/cloak_collection.h"

namespace {

using cloak_fuzz::require;
using cloakctl::is_cloak_token_byte;
using cloakctl::kMaxCloakToken;

struct Piece {
    bool token;
    std::string text;
    bool operator==(const Piece &) const = default;
};

/* Adjacent passed bytes are joined, so results compare whatever the split. */
class RecordingSink final : public cloakctl::TokenSink {
  public:
    void pass(std::string_view bytes) override {
        if (bytes.empty())
            return;
        if (!pieces.empty() && !pieces.back().token)
            pieces.back().text += bytes;
        else
            pieces.push_back({false, std::string(bytes)});
    }
    void token(std::string_view text) override { pieces.push_back({true, std::string(text)}); }
    std::vector<Piece> pieces;
};

std::vector<Piece> scan(std::string_view list, unsigned sizes) {
    cloakctl::CloakTokenScanner scanner;
    RecordingSink sink;
    std::size_t i = 0, step = 0;
    while (i < list.size()) {
        const std::size_t n = sizes == 0 ? list.size() : 1 + (sizes * 7 + step++ * 13) % 97;
        scanner.feed(list.substr(i, n), sink);
        i += n < list.size() - i ? n : list.size() - i;
    }
    scanner.finish(sink);
    return sink.pieces;
}

bool token_byte(char c) {
    return is_cloak_token_byte(static_cast<unsigned char>(c));
}

/* The same list cut by the rule as stated, a run at a time. */
std::vector<Piece> reference(std::string_view list) {
    RecordingSink sink;
    std::size_t i = 0;
    while (i < list.size()) {
        std::size_t j = i;
        const bool run = token_byte(list[i]);
        while (j < list.size() && token_byte(list[j]) == run)
            j++;
        const std::string_view part = list.substr(i, j - i);
        if (run && part.size() <= kMaxCloakToken)
            sink.token(part);
        else
            sink.pass(part);
        i = j;
    }
    return sink.pieces;
}

bool marked(std::string_view token) {
    cloakctl::IpCloak cloak;
    return cloakctl::parse_ip_cloak(token, &cloak);
}

/* The rewrite as it must come out, a line at a time. */
std::string expected_rewrite(const std::vector<Piece> &pieces, bool both) {
    std::string out, line, rewritten;
    bool replaced = false;
    const auto end_line = [&](bool has_line_feed) {
        if (both && replaced)
            out += line + (has_line_feed ? "" : "\n") + rewritten;
        else
            out += rewritten;
        line.clear();
        rewritten.clear();
        replaced = false;
    };
    for (const Piece &p : pieces) {
        if (p.token) {
            line += p.text;
            const bool mark = marked(p.text);
            rewritten += mark ? "<" + std::to_string(p.text.size()) + ">" : p.text;
            replaced = replaced || mark;
            continue;
        }
        for (const char c : p.text) {
            line += c;
            rewritten += c;
            if (c == '\n')
                end_line(true);
        }
    }
    if (!line.empty())
        end_line(false);
    return out;
}

std::string rewrite(std::string_view list, bool both) {
    cloakctl::TwoPassInput in;
    in.open_text(std::string(list));
    cloakctl::CloakSet set;
    std::string error;
    require(cloakctl::collect_cloaks(in, false, &set, &error), "first pass failed", error);
    set.seal();
    std::string out;
    const cloakctl::TokenRewrite each = [](std::string_view token, std::string *replacement,
                                           std::string *) {
        require(token.size() <= kMaxCloakToken, "rewrite saw a token too long", token);
        if (!marked(token))
            return cloakctl::TokenOutcome::NotCloak;
        *replacement = "<" + std::to_string(token.size()) + ">";
        return cloakctl::TokenOutcome::Replaced;
    };
    cloakctl::RewriteOptions how;
    how.both = both;
    cloakctl::RewriteResult result;
    require(cloakctl::rewrite_cloaks(
                in, each, how,
                [&out](std::string_view bytes) {
                    out.append(bytes);
                    return true;
                },
                &result, &error),
            "second pass failed", error);
    require(!result.failed && !result.write_failed, "a rewrite failed");
    return out;
}

std::string changeover(std::string_view list, bool both) {
    cloakctl::TwoPassInput in;
    in.open_text(std::string(list));
    cloakctl::CloakSet set;
    std::string error;
    require(cloakctl::collect_cloaks(in, false, &set, &error), "first pass failed", error);
    std::string out;
    const cloakctl::TokenRewrite each = [](std::string_view token, std::string *replacement,
                                           std::string *) {
        /* rekey asks this of every token that is no cloak; it must end */
        if (!marked(token))
            return cloakctl::holds_cloak_component(token) ? cloakctl::TokenOutcome::Kept
                                                          : cloakctl::TokenOutcome::NotCloak;
        *replacement = "<" + std::to_string(token.size()) + ">";
        return cloakctl::TokenOutcome::Replaced;
    };
    cloakctl::RewriteOptions how;
    how.both = both;
    cloakctl::RewriteResult result;
    require(cloakctl::rewrite_changeover(
                in, each, how,
                [&out](std::string_view bytes) {
                    out.append(bytes);
                    return true;
                },
                &result, &error),
            "rekey's pass failed", error);
    require(!result.write_failed, "a write failed");
    return out;
}

/* Every byte of part stands in whole, in the same order. */
bool in_order(std::string_view part, std::string_view whole) {
    std::size_t j = 0;
    for (const char c : part) {
        while (j < whole.size() && whole[j] != c)
            j++;
        if (j == whole.size())
            return false;
        j++;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool both = data[0] & 1;
    const unsigned sizes = data[0] >> 1;
    const std::string_view list(reinterpret_cast<const char *>(data + 1), size - 1);

    const std::vector<Piece> whole = scan(list, 0);
    std::string joined;
    for (const Piece &p : whole)
        joined += p.text;
    require(joined == list, "the pieces are not the list");
    require(whole == reference(list), "the tokens are not the runs the rule gives");
    require(scan(list, sizes | 1) == whole, "pieces give another result");
    require(rewrite(list, both) == expected_rewrite(whole, both),
            "the rewrite changed more than the cloaks");
    const std::string changed = changeover(list, both);
    if (both)
        require(in_order(list, changed), "--both took a byte of the list away");
    else
        require(in_order(changed, expected_rewrite(whole, false)),
                "rekey's pass changed more than the cloaks and twins");
    return 0;
}
