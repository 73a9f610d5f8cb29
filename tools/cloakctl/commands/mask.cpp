/*
 * mask.cpp - `cloakctl mask [--full] [--widen] [--json] [--max-masks N]
 * [CIDR...]`: the ban masks that match the cloaks of every client in an
 * address range and of no client outside it, made from the module's own
 * cloaks of the networks inside the range (see cidr.h).
 *
 * Each range is handled by itself, as cloak and uncloak handle their
 * lines: one that cannot be read or covered gets a report and no mask,
 * the others get theirs, and the exit status says that some failed. A
 * mask that bans more than its range is never printed unless asked for.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "address/cidr.h"
#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"
#include "input/line_chunks.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "mask";
constexpr OptionRow kRows[] = {
    {0, "full", "", Takes::Nothing, "print whole ban masks, *!*@MASK"},
    {0, "widen", "", Takes::Nothing,
     "one mask a range, wider than the range where no single mask covers it "
     "exactly, with a warning"},
    {0, "max-masks", "N", Takes::Value,
     "cover a range with at most N masks, 1 to 65536 (default 256)"},
    {0, "json", "", Takes::Nothing,
     "print one JSON object a line for each range instead: {\"range\" (as "
     "given), \"network\", \"masks\": [...], \"exact\"}, with \"warning\" for a "
     "widened range, or {\"range\", \"error\"} and, past --max-masks, "
     "\"masks_needed\"; their reports are not repeated on standard error"},
};

} // namespace

const CommandTable kMaskTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"[CIDR...]", ""},
    .summary = "the ban masks that match the cloaks of an address range exactly",
    .about = "Prints, for each address range CIDR (ADDRESS/LENGTH, or an address alone),\n"
             "or for each line of standard input without CIDR, the host part of the ban\n"
             "masks that match the cloak of every client whose IP address is in the\n"
             "range and of no other client, one a line, from the module's own cloaks\n"
             "(C1, C2, C3 are a cloak's components):\n"
             "\n"
             "  IPv4  /32   the full cloak   /24   *.C2.C3.IP   /16  *.*.C3.IP   /0  *.*.*.IP\n"
             "  IPv6  /128  the full cloak   /112  *:C2:C3:IP   /64  *:*:C3:IP   /0  *:*:*:IP\n"
             "\n"
             "A range of another length takes the masks of the ranges of the next\n"
             "narrower of these lengths that it holds, in address order: a /22 four\n"
             "*.C2.C3.IP, a /28 sixteen full cloaks, an IPv6 /56 256 *:*:C3:IP. A range\n"
             "that would take more than --max-masks masks is refused with the number.\n"
             "With --widen each range gets one mask instead: the next wider one, with a\n"
             "warning when it covers more than the range (a /22 gets *.*.C3.IP, its\n"
             "whole /16, 64 times the range); a range wider than /16 (IPv4) or /64\n"
             "(IPv6), other than /0, has no such mask.\n"
             "\n"
             "A range that gets no mask (not a range, too many masks) is reported on\n"
             "standard error as \"cloakctl: mask: \"CIDR\": reason\" (standard input:\n"
             "\"cloakctl: line N: \"CIDR\": reason\") and makes the exit status 3; the\n"
             "other ranges get their masks. With --strict a widened range is such a\n"
             "range too. Empty lines of standard input are skipped.\n"
             "\n"
             "In host mode (cloak-method host, the default) a client whose address has\n"
             "a resolved host name gets a host-name cloak, which such a mask does not\n"
             "cover; it covers every client of the range only with cloak-method ip.\n",
};

namespace {

constexpr int kDefaultMaxMasks = 256;
constexpr int kMostMaxMasks = 65536;
/* Longest line of standard input read as a range: far more than any
 * address range with white space around it. */
constexpr std::size_t kMaxRangeLine = 1024;

struct MaskRun {
    bool full = false;
    bool widen = false;
    bool json = false;
    bool strict = false;
    std::uint64_t max_masks = kDefaultMaxMasks;
};

/* What one range gave: its masks, or the reason it gets none. */
struct RangeAnswer {
    std::string network; /* "198.51.100.0/22", once the range is read */
    std::vector<std::string> masks;
    bool exact = true;
    std::string warning;
    std::string error;
    std::uint64_t needed = 0; /* masks an exact cover takes, past the bound */
};

/* --max-masks N: a decimal number from 1 to kMostMaxMasks, no sign. */
bool read_max_masks(const char *text, std::uint64_t *out) {
    std::uint64_t n = 0;
    if (!*text)
        return false;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || n > kMostMaxMasks)
            return false;
        n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (n < 1 || n > kMostMaxMasks)
        return false;
    *out = n;
    return true;
}

std::string slash(int prefix) {
    return "/" + std::to_string(prefix);
}

std::string times(std::uint64_t n) {
    return n == 2 ? "twice" : std::to_string(n) + " times";
}

/* False when the module gave no address cloak: a fault of the module or
 * configuration, not of the range. */
bool mask_of(Session &session, const Cidr &range, std::string *mask, std::string *error) {
    if (range.prefix == 0) {
        *mask = whole_family_mask(range.family);
        return true;
    }
    const char *address = range.address.c_str();
    const char *cloak = session.host().cloak(address, address);
    MaskResult result;
    if (!build_mask(range, cloak ? cloak : "", &result, error))
        return false;
    *mask = result.mask;
    return true;
}

/* The one mask of --widen: the range's own, or the next wider one. */
bool widened(Session &session, const Cidr &range, const ExactCover &cover, const MaskRun &run,
             RangeAnswer *answer, std::string *fault) {
    std::string unused;
    const int covered = range.prefix == 0 ? 0 : mask_prefix(range, nullptr, &unused);
    if (covered < 0) {
        answer->error = "no mask narrower than " + whole_family_mask(range.family) + ", every " +
                        (range.family == 4 ? "IPv4" : "IPv6") + " address, covers a " +
                        slash(range.prefix) + "; " + std::to_string(cover.count) +
                        " masks cover it exactly";
        return true;
    }
    /* build_mask gives the mask of the wider range from the cloak of any
     * address in it */
    std::string mask;
    if (!mask_of(session, range, &mask, fault))
        return false;
    if (covered != range.prefix) {
        answer->exact = false;
        answer->warning = "widened from " + slash(range.prefix) + " to " + slash(covered) + ": " +
                          mask + " bans the whole " + slash(covered) + ", " +
                          times(std::uint64_t{1} << (range.prefix - covered)) + " the range; " +
                          std::to_string(cover.count) + " masks cover it exactly";
        if (run.strict) {
            answer->error = answer->warning + " (a fault under --strict)";
            return true;
        }
    }
    answer->masks.push_back(std::move(mask));
    return true;
}

/* The range's masks, or why it gets none. False only for a fault of the
 * module, with the reason in *fault. */
bool answer_range(Session &session, const std::string &text, const MaskRun &run,
                  RangeAnswer *answer, std::string *fault) {
    Cidr range;
    if (!parse_cidr(text, &range, &answer->error))
        return true;
    answer->network = range.address + slash(range.prefix);
    const ExactCover cover = exact_cover(range);
    if (run.widen)
        return widened(session, range, cover, run, answer, fault);
    if (cover.count > run.max_masks) {
        answer->needed = cover.count;
        std::string unused;
        answer->error = "takes " + std::to_string(cover.count) + " masks to cover exactly, one " +
                        "for each " + slash(cover.length) + " in it: more than " +
                        std::to_string(run.max_masks);
        if (cover.count <= kMostMaxMasks)
            answer->error += "; --max-masks " + std::to_string(cover.count) + " prints them";
        if (mask_prefix(range, nullptr, &unused) >= 0)
            answer->error += "; --widen prints one mask that bans more than the range";
        return true;
    }
    for (std::uint64_t i = 0; i < cover.count; i++) {
        const Cidr inner{range.family, inner_network(range, cover.length, i), cover.length};
        std::string mask;
        if (!mask_of(session, inner, &mask, fault))
            return false;
        answer->masks.push_back(std::move(mask));
    }
    return true;
}

/* Writes the answer; false once the output failed. line is the number of
 * a line of standard input, 0 for an operand. */
bool write_answer(std::uint64_t line, const std::string &text, const RangeAnswer &answer,
                  const MaskRun &run) {
    const std::string prefix = run.full ? "*!*@" : "";
    if (run.json) {
        nlohmann::json object = {{"range", text}};
        if (line)
            object["line"] = line;
        if (!answer.network.empty())
            object["network"] = answer.network;
        if (!answer.error.empty()) {
            object["error"] = answer.error;
            if (answer.needed)
                object["masks_needed"] = answer.needed;
            return write_json_line(object);
        }
        nlohmann::json masks = nlohmann::json::array();
        for (const std::string &m : answer.masks)
            masks.push_back(prefix + m);
        object["masks"] = std::move(masks);
        object["exact"] = answer.exact;
        if (!answer.warning.empty())
            object["warning"] = answer.warning;
        return write_json_line(object);
    }
    const std::string subject =
        (line ? "line " + std::to_string(line) + ": " : std::string()) + cloakctl::quoted(text);
    const auto say = [line, &subject](Severity severity, const std::string &message) {
        diagnose(severity, line ? "" : kCommand, subject, message);
    };
    if (!answer.error.empty()) {
        say(Severity::Error, answer.error);
        return true;
    }
    if (!answer.warning.empty())
        say(Severity::Warning, answer.warning);
    std::string out;
    for (const std::string &m : answer.masks)
        out += prefix + m + "\n";
    return write_output(out);
}

/* One range: EXIT_OK, EXIT_REJECTED when it got no mask, or the status to
 * stop with. */
int mask_range(Session &session, std::uint64_t line, const std::string &text, const MaskRun &run) {
    RangeAnswer answer;
    std::string fault;
    if (!answer_range(session, text, run, &answer, &fault)) {
        finish_output();
        diagnose(kCommand, cloakctl::quoted(text) + ": " + fault);
        return EXIT_CONFIG;
    }
    if (!write_answer(line, text, answer, run))
        return finish_output();
    return answer.error.empty() ? EXIT_OK : EXIT_REJECTED;
}

/* The range on a line of standard input: the line without its white
 * space around it. */
std::string_view trimmed(std::string_view line) {
    const char *space = " \t\r\v\f";
    const std::size_t first = line.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

int mask_stream(Session &session, const MaskRun &run) {
    LineChunkSource source(STDIN_FILENO, kMaxRangeLine);
    std::string chunk;
    std::uint64_t number = 0;
    bool rejected = false;
    for (;;) {
        const int got = source.next(&chunk);
        if (got < 0) {
            const int error = errno;
            finish_output();
            diagnose(std::string("cannot read standard input: ") + std::strerror(error));
            return EXIT_USAGE;
        }
        if (got == 0)
            break;
        std::size_t pos = 0;
        while (pos < chunk.size()) {
            const std::size_t nl = chunk.find('\n', pos);
            const std::size_t end = nl == std::string::npos ? chunk.size() : nl;
            const std::string_view line(chunk.data() + pos, end - pos);
            pos = end + 1;
            number++;
            if (line.size() > kMaxRangeLine) {
                RangeAnswer answer;
                answer.error =
                    "longer than " + std::to_string(kMaxRangeLine) + " bytes: not a range";
                if (!write_answer(number, std::string(line.substr(0, 32)) + "...", answer, run))
                    return finish_output();
                rejected = true;
                continue;
            }
            const std::string_view range = trimmed(line);
            if (range.empty())
                continue;
            const int status = mask_range(session, number, std::string(range), run);
            if (status == EXIT_REJECTED)
                rejected = true;
            else if (status != EXIT_OK)
                return status;
        }
    }
    const int status = finish_output();
    return status != EXIT_OK ? status : rejected ? EXIT_REJECTED : EXIT_OK;
}

} // namespace

int cmd_mask(const Options &options, const CommandArgs &args) {
    MaskRun run;
    run.full = args.given("--full");
    run.widen = args.given("--widen");
    run.json = args.given("--json");
    const char *max_masks = args.value("--max-masks");
    const std::vector<const char *> &operands = args.operands();
    if (max_masks && !read_max_masks(max_masks, &run.max_masks))
        return command_usage_error(kCommand, "--max-masks " + quoted(max_masks) +
                                                 " is not a number from 1 to " +
                                                 std::to_string(kMostMaxMasks));
    run.strict = options.strict;
    if (operands.empty() && config_from_stdin(options))
        return stdin_taken(kCommand);

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    if (operands.empty()) {
        use_batch_output();
        return mask_stream(session, run);
    }
    bool rejected = false;
    for (const char *operand : operands) {
        const int status = mask_range(session, 0, operand, run);
        if (status == EXIT_REJECTED)
            rejected = true;
        else if (status != EXIT_OK)
            return status;
    }
    const int status = finish_output();
    return status != EXIT_OK ? status : rejected ? EXIT_REJECTED : EXIT_OK;
}

} // namespace cloakctl
