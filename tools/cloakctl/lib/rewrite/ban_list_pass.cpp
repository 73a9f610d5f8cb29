/*
 * ban_list_pass.cpp - the token scanner driven over blocks of the input,
 * line by line.
 */
#include "rewrite/ban_list_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/json_output.h"
#include "cli/quoted_text.h"
#include "rewrite/cloak_token.h"

namespace cloakctl {
namespace {

// Reads the input in blocks, splits it into lines and passes each line through a token scanner
// into a sink that builds the output and records what its tokens were. Whether a line held a cloak
// is known only once the scanner is finished at the line's end, so checks and reports for the
// whole line wait until then. With both forms wanted, lines are first copied unchanged, and a line
// with a replaced token is read a second time by offset and rewritten below its copy. Output
// gathers in batches, and a failed write ends the reading.
constexpr std::size_t kBlock = 1 << 16;
/* Output gathered before it is handed on. */
constexpr std::size_t kOutputBatch = 1 << 16;

/* Writes one line's bytes: as they are (with rewriting off) or rewritten,
 * and notes what the line's tokens were. */
class LineWriter final : public TokenSink {
  public:
    LineWriter(const TokenRewrite &rewrite, const OutputWrite &write)
        : rewrite_(rewrite), write_(write) {}

    // hold() runs before put() here and in token(): it may set too_long_, which stops put() from
    // adding to a line_out_ just cleared.
    void pass(std::string_view bytes) override {
        hold(bytes);
        put(bytes);
    }

    void token(std::string_view text) override {
        replacement_.clear();
        problem_.clear();
        // Called even while the line is only copied, because saw_replaced_ decides whether a
        // rewritten copy follows.
        const TokenOutcome outcome = rewrite_(text, &replacement_, &problem_);
        // A Failed token counts as a cloak too, so its line isn't also reported as having none.
        if (outcome != TokenOutcome::NotCloak)
            saw_cloak_ = true;
        if (outcome == TokenOutcome::Replaced)
            saw_replaced_ = true;
        hold(text);
        if (outcome == TokenOutcome::Failed && reporting_ && json_) {
            errors_.push_back({{"cloak", text}, {"error", problem_}});
            failed_ = true;
        } else if (outcome == TokenOutcome::Failed && reporting_) {
            diagnose(where() + quoted(text) + " " + without_control_bytes(problem_, false));
            failed_ = true;
        }
        put(outcome == TokenOutcome::Replaced && rewriting_ ? std::string_view(replacement_)
                                                            : text);
    }

    /* A new line: rewritten (or copied), and reported (or not). */
    void start_line(std::size_t line, bool rewriting, bool reporting) {
        line_ = line;
        rewriting_ = rewriting;
        reporting_ = reporting;
        // failed_ is left alone: it covers the whole run, not one line.
        saw_cloak_ = saw_replaced_ = false;
    }

    void put(std::string_view bytes) {
        if (json_) {
            if (!too_long_)
                line_out_.append(bytes);
            return;
        }
        out_.append(bytes);
        if (out_.size() >= kOutputBatch)
            flush();
    }

    /* --json: the line's input, held up to kMaxJsonLine bytes */
    void hold(std::string_view bytes) {
        if (!json_ || too_long_)
            return;
        // A line of exactly kMaxJsonLine bytes still fits. Past that, line_in_ keeps what it
        // already had, for the shortened "input" shown in the error object.
        if (line_in_.size() + bytes.size() > kMaxJsonLine) {
            too_long_ = true;
            line_out_.clear();
            return;
        }
        line_in_.append(bytes);
    }

    /* --json: the line's object, gathered for the next flush. */
    void json_line_done() {
        // Shortens the string in place, which is harmless as both are cleared below.
        const auto chomped = [](std::string &text) {
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            return text;
        };
        nlohmann::json object;
        if (!arguments_)
            object["line"] = line_;
        if (too_long_) {
            object["input"] = line_in_.substr(0, kShownOfLongLine) + "...";
            object["error"] = "longer than " + std::to_string(kMaxJsonLine) + " bytes";
            failed_ = true;
        } else {
            object["input"] = chomped(line_in_);
            object["output"] = chomped(line_out_);
            object["errors"] = std::move(errors_);
        }
        out_.append(json_line(object));
        line_in_.clear();
        line_out_.clear();
        // Moving from errors_ leaves it null, so without a new array a line free of errors would
        // show null instead of [].
        errors_ = nlohmann::json::array();
        too_long_ = false;
        if (out_.size() >= kOutputBatch)
            flush();
    }

    void flush() {
        // After one failed write nothing more is written, but the batch is still dropped so that
        // it cannot grow.
        if (!out_.empty() && !write_failed_ && !write_(out_))
            write_failed_ = true;
        out_.clear();
    }

    void report(const std::string &problem) {
        if (json_)
            errors_.push_back({{"cloak", nullptr}, {"error", problem}});
        else
            diagnose(where() + problem);
        failed_ = true;
    }

    /* "[NAME: ]line N: ", or "argument N: " */
    std::string where() const {
        return name_ + (arguments_ ? "argument " : "line ") + std::to_string(line_) + ": ";
    }

    std::string name_;
    bool arguments_ = false;
    bool json_ = false;
    bool saw_cloak_ = false, saw_replaced_ = false;
    bool failed_ = false, write_failed_ = false;

  private:
    // Both are references to the caller's objects, which must outlive the writer.
    const TokenRewrite &rewrite_;
    const OutputWrite &write_;
    std::size_t line_ = 0;
    bool rewriting_ = true, reporting_ = true;
    std::string out_, replacement_, problem_;
    /* --json: the line as read and as written, and its reports */
    static constexpr std::size_t kShownOfLongLine = 32;
    std::string line_in_, line_out_;
    nlohmann::json errors_ = nlohmann::json::array();
    bool too_long_ = false;
};

} // namespace

bool rewrite_cloaks(TwoPassInput &in, const TokenRewrite &rewrite, const RewriteOptions &options,
                    const OutputWrite &write, RewriteResult *result, std::string *error) {
    in.rewind();
    std::vector<char> block(kBlock), again(kBlock);
    CloakTokenScanner scanner;
    LineWriter writer(rewrite, write);
    writer.name_ = options.name.empty() ? "" : options.name + ": ";
    writer.arguments_ = options.from_arguments;
    // With both forms wanted, JSON is off: output is plain text and problems go to diagnose().
    writer.json_ = options.json && !options.both;
    std::size_t line = options.first_line;
    std::uint64_t offset = 0, line_start = 0;
    bool in_line = false;
    bool ok = true;

    /* The end of a line (its line feed, if any, already copied). */
    const auto end_line = [&](bool has_line_feed) {
        // Settles any token still held at the line's end, so the flags read below are complete. It
        // also leaves the scanner ready for the second reading.
        scanner.finish(writer);
        // Must come before json_line_done(), which puts the report into this line's object.
        if (options.report_lines_without_cloak && !writer.saw_cloak_)
            writer.report("not a cloak or cloak mask");
        if (writer.json_)
            writer.json_line_done();
        if (options.both && writer.saw_replaced_) {
            // A last line without a line feed would otherwise run into its rewritten copy.
            if (!has_line_feed)
                writer.put("\n");
            /* the line read again, and rewritten this time */
            writer.start_line(line, true, false);
            // Covers line_start up to offset, in several reads if need be: for 10 to 25, a read
            // that gives 8 bytes moves at to 18 and the next asks for 7.
            for (std::uint64_t at = line_start; at < offset && ok;) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(again.size(), offset - at));
                const ssize_t got = in.read_at(again.data(), want, at, error);
                if (got <= 0) {
                    // No bytes before offset means the input is now shorter than when first read.
                    if (got == 0)
                        *error = kChangedInput;
                    ok = false;
                    break;
                }
                scanner.feed(std::string_view(again.data(), static_cast<std::size_t>(got)), writer);
                at += static_cast<std::uint64_t>(got);
            }
            scanner.finish(writer);
        }
        line++;
        line_start = offset;
        in_line = false;
    };

    writer.start_line(line, !options.both, true);
    ssize_t n = 0;
    while (ok && !writer.write_failed_ && (n = in.read(block.data(), block.size(), error)) > 0) {
        const char *p = block.data();
        const char *end = p + n;
        while (p < end && ok) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
            // The line feed belongs to the line it ends. Without one in the block, the rest is fed
            // unfinished and the line goes on in the next block.
            const char *stop = nl ? nl + 1 : end;
            scanner.feed(std::string_view(p, static_cast<std::size_t>(stop - p)), writer);
            offset += static_cast<std::uint64_t>(stop - p);
            in_line = true;
            if (nl) {
                end_line(true);
                writer.start_line(line, !options.both, true);
            }
            p = stop;
        }
    }
    if (ok && n < 0)
        ok = false;
    // Only a last line without a line feed is still open here, so input that is empty or ends in a
    // line feed gets no extra line.
    if (ok && in_line)
        end_line(false);
    writer.flush();
    result->failed = writer.failed_;
    result->write_failed = writer.write_failed_;
    // A failed write doesn't make this false; callers must look at result as well.
    return ok;
}

} // namespace cloakctl
