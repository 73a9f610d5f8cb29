/*
 * ban_list_pass.h - the second of the two passes of rekey and uncloak
 * over a ban list of any format (the first, which gathers the searchable
 * cloaks, is search/cloak_collection.h): it copies the input with each
 * cloak token (cloak_token.h) rewritten, every other byte (line ends
 * included) as it is.
 *
 * Neither pass holds a line: both scan blocks of the input, so lines of
 * any length and bytes of any value pass in bounded memory, and a last
 * line without a line feed stays without one.
 */
#ifndef CLOAKCTL_BAN_LIST_PASS_H
#define CLOAKCTL_BAN_LIST_PASS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "input/two_pass_input.h"

namespace cloakctl {

/* Why a token the second pass meets was not among the first pass's (the
 * input was rewritten in place between the passes). */
constexpr const char *kChangedInput = "the input changed while it was read";

enum class TokenOutcome {
    NotCloak, /* no cloak: copied as it is, silently */
    Kept,     /* a cloak that stays as it is, silently */
    Replaced, /* *replacement is written in its place */
    Failed,   /* stays as it is; *problem says why */
};

/* What becomes of one token. */
using TokenRewrite = std::function<TokenOutcome(std::string_view token, std::string *replacement,
                                                std::string *problem)>;

/* Where the output goes; false once a write failed. */
using OutputWrite = std::function<bool(std::string_view bytes)>;

struct RewriteOptions {
    /* "NAME: " in reports, after "cloakctl: "; empty for standard input */
    std::string name;
    /* a line with a Replaced token is written as it was, then rewritten */
    bool both = false;
    /* a line without any cloak is reported as a failure too */
    bool report_lines_without_cloak = false;
    /* the lines are the command's operands: reports name "argument N" */
    bool from_arguments = false;
    /* the number of the input's first line, for an input that is one line
     * of a longer stream */
    std::size_t first_line = 1;
    /* --json: each line written as one JSON object, {"line" (not for
     * operands), "input", "output", "errors": [{"cloak", "error"}...]},
     * its reports in it and not on standard error; the line is held, up to
     * kMaxJsonLine bytes (not with both) */
    bool json = false;
};

/* Longest line --json holds; a longer one gets an object with "error". */
constexpr std::size_t kMaxJsonLine = 1 << 20;

struct RewriteResult {
    bool failed = false;       /* some token failed (reported) */
    bool write_failed = false; /* the output refused a write */
    bool unplaced = false;     /* a twin had no place (changeover_pass.h; reported) */
};

/* Second pass: in (rewound) written through write, every token through
 * rewrite. Each Failed token is reported on standard error as
 * "cloakctl: [NAME: ]line N: "TOKEN" problem" ("argument N" for operands). False with a reason when
 * in could not be read. */
bool rewrite_cloaks(TwoPassInput &in, const TokenRewrite &rewrite, const RewriteOptions &options,
                    const OutputWrite &write, RewriteResult *result, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_BAN_LIST_PASS_H */
