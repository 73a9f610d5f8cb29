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
#include "cli/quoted_text.h"
#include "rewrite/cloak_token.h"

namespace cloakctl {
namespace {

constexpr std::size_t kBlock = 1 << 16;
/* Output gathered before it is handed on. */
constexpr std::size_t kOutputBatch = 1 << 16;

/* Writes one line's bytes: as they are (with rewriting off) or rewritten,
 * and notes what the line's tokens were. */
class LineWriter final : public TokenSink {
  public:
    LineWriter(const TokenRewrite &rewrite, const OutputWrite &write)
        : rewrite_(rewrite), write_(write) {}

    void pass(std::string_view bytes) override { put(bytes); }

    void token(std::string_view text) override {
        replacement_.clear();
        problem_.clear();
        const TokenOutcome outcome = rewrite_(text, &replacement_, &problem_);
        if (outcome != TokenOutcome::NotCloak)
            saw_cloak_ = true;
        if (outcome == TokenOutcome::Replaced)
            saw_replaced_ = true;
        if (outcome == TokenOutcome::Failed && reporting_) {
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
        saw_cloak_ = saw_replaced_ = false;
    }

    void put(std::string_view bytes) {
        out_.append(bytes);
        if (out_.size() >= kOutputBatch)
            flush();
    }

    void flush() {
        if (!out_.empty() && !write_failed_ && !write_(out_))
            write_failed_ = true;
        out_.clear();
    }

    void report(const std::string &problem) {
        diagnose(where() + problem);
        failed_ = true;
    }

    /* "[NAME: ]line N: ", or "argument N: " */
    std::string where() const {
        return name_ + (arguments_ ? "argument " : "line ") + std::to_string(line_) + ": ";
    }

    std::string name_;
    bool arguments_ = false;
    bool saw_cloak_ = false, saw_replaced_ = false;
    bool failed_ = false, write_failed_ = false;

  private:
    const TokenRewrite &rewrite_;
    const OutputWrite &write_;
    std::size_t line_ = 0;
    bool rewriting_ = true, reporting_ = true;
    std::string out_, replacement_, problem_;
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
    std::size_t line = options.first_line;
    std::uint64_t offset = 0, line_start = 0;
    bool in_line = false;
    bool ok = true;

    /* The end of a line (its line feed, if any, already copied). */
    const auto end_line = [&](bool has_line_feed) {
        scanner.finish(writer);
        if (options.report_lines_without_cloak && !writer.saw_cloak_)
            writer.report("not a cloak or cloak mask");
        if (options.both && writer.saw_replaced_) {
            if (!has_line_feed)
                writer.put("\n");
            /* the line read again, and rewritten this time */
            writer.start_line(line, true, false);
            for (std::uint64_t at = line_start; at < offset && ok;) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(again.size(), offset - at));
                const ssize_t got = in.read_at(again.data(), want, at, error);
                if (got <= 0) {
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
    if (ok && in_line)
        end_line(false);
    writer.flush();
    result->failed = writer.failed_;
    result->write_failed = writer.write_failed_;
    return ok;
}

} // namespace cloakctl
