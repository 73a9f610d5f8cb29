/*
 * changeover_pass.cpp - the input walked byte by byte through the little
 * of each format's syntax that places a twin (JSON strings and brackets;
 * the daemon's strings, comments and braces), the token scanner fed the
 * runs between the places where the unit around a cloak changes.
 */
#include "rewrite/changeover_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/quoted_text.h"
#include "rewrite/cloak_token.h"

namespace cloakctl {
namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kOutputBatch = 1 << 16;
/* JSON arrays and objects followed this deep; a cloak deeper belongs to
 * the innermost element followed, whose twin is as valid. */
constexpr int kMaxDepth = 64;
/* White space kept to stand before a twin element; longer gives " ". */
constexpr std::size_t kMaxSeparator = 32;
/* White space looked through for a twin element already there. */
constexpr std::uint64_t kMaxGap = 4096;
/* Cloaks of one unit named in a report; the rest are counted. */
constexpr std::size_t kNamed = 16;
/* Bytes of a line read to tell its kind. */
constexpr std::size_t kPeek = 256;

const char *const kNoArray = "it stands in a JSON document that spans lines, in no array, where a "
                             "second copy would break the document; give each ban an element of "
                             "an array, or a line of its own";
const char *const kNotWellFormed =
    "the JSON around it is not well formed, so there is no telling where its twin may stand";
const char *const kOpenAtEnd =
    "the block or JSON value around it is still open at the end of the input";
const char *const kDirective =
    "it stands in a directive outside any block (a file included inside a block), where a "
    "second copy would give the directive twice; rekey the file that holds the block, or add the "
    "twin by hand";

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool is_json_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_ident_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_ident(unsigned char c) {
    return is_ident_start(c) || (c >= '0' && c <= '9') || c == '-';
}

/* Past blanks and block comments from k on the line. */
std::size_t skip_space(std::string_view line, std::size_t k) {
    for (;;) {
        while (k < line.size() && is_blank(static_cast<unsigned char>(line[k])))
            k++;
        if (k + 1 >= line.size() || line[k] != '/' || line[k + 1] != '*')
            return k;
        const std::size_t close = line.find("*/", k + 2);
        if (close == std::string_view::npos)
            return line.size();
        k = close + 2;
    }
}

/* Whether a line, all of it at hand (up to its line feed, or the end of
 * the input within kPeek bytes), ends as a directive does: with ";", then
 * blanks. */
bool ends_directive(std::string_view line) {
    std::size_t end = line.find('\n');
    if (end == std::string_view::npos && line.size() == kPeek)
        return false;
    end = std::min(end, line.size());
    while (end > 0 && is_blank(static_cast<unsigned char>(line[end - 1])))
        end--;
    return end > 0 && line[end - 1] == ';';
}

/* Where rewritten text goes. */
class Bytes {
  public:
    virtual void put(std::string_view bytes) = 0;

  protected:
    ~Bytes() = default;
};

class Batch final : public Bytes {
  public:
    explicit Batch(const OutputWrite &write) : write_(write) {}
    /* The last byte is held until the end, so that it can be taken back. */
    void put(std::string_view bytes) override {
        out_.append(bytes);
        total_ += bytes.size();
        if (out_.size() >= kOutputBatch) {
            if (!failed_ && !write_(std::string_view(out_).substr(0, out_.size() - 1)))
                failed_ = true;
            out_.erase(0, out_.size() - 1);
        }
    }
    /* The line feed just put, of a copy that stands last without one. */
    void take_back_line_feed() {
        if (!out_.empty() && out_.back() == '\n') {
            out_.pop_back();
            total_--;
        }
    }
    /* The bytes put since mark (a total()), while they are still held. */
    bool since(std::uint64_t mark, std::string_view *bytes) const {
        if (total_ - mark > out_.size())
            return false;
        *bytes = std::string_view(out_).substr(out_.size() - (total_ - mark));
        return true;
    }
    std::uint64_t total() const { return total_; }
    void flush() {
        if (!out_.empty() && !failed_ && !write_(out_))
            failed_ = true;
        out_.clear();
    }
    bool failed() const { return failed_; }

  private:
    const OutputWrite &write_;
    std::string out_;
    std::uint64_t total_ = 0;
    bool failed_ = false;
};

/* The input from an offset on, compared with what is put: whether a
 * twin is already there. */
class Probe final : public Bytes {
  public:
    /* window: input bytes at hand, from offset window_at on */
    Probe(TwoPassInput &in, std::uint64_t at, std::string_view window, std::uint64_t window_at)
        : in_(in), at_(at), window_(window), window_at_(window_at) {}
    void put(std::string_view bytes) override {
        for (const char c : bytes) {
            expected_++;
            last_ = c;
            if (!same_)
                continue;
            int got = byte(at_++);
            if (got != static_cast<unsigned char>(c)) {
                same_ = false;
                eof_at_ = got < 0 ? expected_ : 0;
            }
        }
    }
    /* the input's byte at offset, -1 past its end */
    int byte(std::uint64_t offset) {
        if (offset >= window_at_ && offset - window_at_ < window_.size())
            return static_cast<unsigned char>(window_[offset - window_at_]);
        if (offset < buf_at_ || offset >= buf_at_ + buf_len_) {
            std::string error;
            const ssize_t n = in_.read_at(buf_, sizeof buf_, offset, &error);
            buf_at_ = offset;
            buf_len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (buf_len_ == 0)
                return -1;
        }
        return static_cast<unsigned char>(buf_[offset - buf_at_]);
    }
    /* The end of the copy in the input, or 0 when it is not there. A copy
     * that ends a line may stand last without the line feed. */
    std::uint64_t end() const {
        if (same_)
            return at_;
        if (without_line_feed())
            return at_ - 1;
        return 0;
    }
    bool without_line_feed() const { return !same_ && eof_at_ == expected_ && last_ == '\n'; }

  private:
    TwoPassInput &in_;
    std::uint64_t at_;
    std::string_view window_;
    std::uint64_t window_at_;
    char buf_[4096];
    std::uint64_t buf_at_ = 0;
    std::size_t buf_len_ = 0;
    std::uint64_t expected_ = 0, eof_at_ = 0;
    char last_ = 0;
    bool same_ = true;
};

/* The cloaks of a unit that a twin would translate: how many, and the
 * first few with their lines, for a report. */
struct Pending {
    std::size_t count = 0;
    std::size_t last_line = 0;
    std::vector<std::pair<std::size_t, std::string>> named;

    void add(std::string_view token, std::size_t line) {
        count++;
        last_line = line;
        if (named.size() < kNamed)
            named.emplace_back(line, std::string(token));
    }
    void merge(Pending &other) {
        for (auto &n : other.named)
            if (named.size() < kNamed)
                named.push_back(std::move(n));
        count += other.count;
        last_line = std::max(last_line, other.last_line);
        other = {};
    }
};

class Writer final : public TokenSink {
  public:
    explicit Writer(const TokenRewrite &rewrite) : rewrite_(rewrite) {}

    void set(Bytes *out, bool rewriting, bool reporting) {
        out_ = out;
        rewriting_ = rewriting;
        reporting_ = reporting;
    }

    void pass(std::string_view bytes) override { out_->put(bytes); }

    void token(std::string_view text) override {
        replacement_.clear();
        problem_.clear();
        const TokenOutcome outcome = rewrite_(text, &replacement_, &problem_);
        if (outcome == TokenOutcome::Replaced && pending_)
            pending_->add(text, line_);
        if (outcome == TokenOutcome::Failed && reporting_) {
            diagnose(where(line_) + quoted(text) + " " + without_control_bytes(problem_, false));
            failed_ = true;
        }
        out_->put(outcome == TokenOutcome::Replaced && rewriting_ ? std::string_view(replacement_)
                                                                  : text);
    }

    /* "[NAME: ]line N: ", or "argument N: " */
    std::string where(std::size_t line) const {
        return name_ + (arguments_ ? "argument " : "line ") + std::to_string(line) + ": ";
    }

    std::string name_;
    bool arguments_ = false;
    bool failed_ = false;
    std::size_t line_ = 1;
    Pending *pending_ = nullptr;

  private:
    const TokenRewrite &rewrite_;
    Bytes *out_ = nullptr;
    bool rewriting_ = true, reporting_ = true;
    std::string replacement_, problem_;
};

enum class Kind {
    Line,      /* a line of a line-based list */
    Directive, /* NAME "VALUE"...: a directive outside any block */
    Block,     /* NAME ... {: a block of the daemon's configuration */
    Json,      /* a JSON value */
};

/* An open JSON array or object. */
struct Frame {
    bool array = false;
    bool element = false; /* an array's element is under way */
    bool scalar = false;  /* it is a number or word, ended by what follows */
    bool string = false;  /* it is a string */
    std::uint64_t start = 0;
    std::uint64_t mark = 0; /* the output's total() where it starts */
    char separator[kMaxSeparator];
    std::size_t separator_len = 0;
    bool separator_long = false;
    Pending pending;
};

class Pass {
  public:
    Pass(TwoPassInput &in, const TokenRewrite &rewrite, const RewriteOptions &options,
         const OutputWrite &write)
        : in_(in), options_(options), batch_(write), writer_(rewrite), twin_writer_(rewrite) {
        writer_.name_ = twin_writer_.name_ = options.name.empty() ? "" : options.name + ": ";
        writer_.arguments_ = twin_writer_.arguments_ = options.from_arguments;
        writer_.set(&batch_, !options.both, true);
        writer_.line_ = line_ = options.first_line;
    }

    bool run(RewriteResult *result, std::string *error) {
        in_.rewind();
        std::vector<char> block(kBlock);
        ssize_t n;
        while (ok_ && !batch_.failed() && (n = in_.read(block.data(), block.size(), error)) > 0) {
            block_ = block.data();
            block_at_ = offset_;
            block_len_ = static_cast<std::size_t>(n);
            walk();
            offset_ += block_len_;
        }
        if (ok_ && n < 0)
            ok_ = false;
        if (ok_ && in_group_) {
            scanner_.finish(writer_);
            end_group(false);
        }
        batch_.flush();
        if (!error_.empty())
            *error = error_;
        result->failed = writer_.failed_ || unplaced_;
        result->unplaced = unplaced_;
        result->write_failed = batch_.failed();
        return ok_;
    }

  private:
    /* The bytes of the current block, run through. */
    void walk() {
        const char *p = block_;
        const std::size_t n = block_len_;
        std::size_t i = 0;
        run_ = 0;
        while (i < n && ok_) {
            const std::uint64_t at = block_at_ + i;
            if (at < skip_to_) {
                const std::size_t stop =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n, skip_to_ - block_at_));
                line_ += static_cast<std::size_t>(std::count(p + i, p + stop, '\n'));
                writer_.line_ = line_;
                i = run_ = stop;
                continue;
            }
            if (!in_group_)
                start_group(at);
            if (kind_ == Kind::Line || kind_ == Kind::Directive) {
                const char *nl = static_cast<const char *>(std::memchr(p + i, '\n', n - i));
                if (!nl) {
                    i = n;
                    break;
                }
                i = static_cast<std::size_t>(nl - p) + 1;
                feed(i);
                line_end(block_at_ + i);
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (kind_ == Kind::Block)
                conf_byte(c);
            else
                json_byte(c, i);
            i++;
            if (c == '\n') {
                feed(i);
                line_end(block_at_ + i);
            }
        }
        feed(n);
    }

    /* The bytes of the block up to i go through the scanner. */
    void feed(std::size_t i) {
        if (i > run_)
            scanner_.feed(std::string_view(block_ + run_, i - run_), writer_);
        run_ = std::max(run_, i);
    }

    /* The first bytes from offset at, from the block or read again. */
    std::string_view peek(std::uint64_t at, char *buf) {
        const std::uint64_t in_block = block_at_ + block_len_ - at;
        if (in_block >= kPeek)
            return {block_ + (at - block_at_), kPeek};
        std::string error;
        const ssize_t got = in_.read_at(buf, kPeek, at, &error);
        if (got <= 0)
            return {block_ + (at - block_at_), static_cast<std::size_t>(in_block)};
        return {buf, static_cast<std::size_t>(got)};
    }

    void start_group(std::uint64_t at) {
        char buf[kPeek];
        const std::string_view line = peek(at, buf);
        kind_ = Kind::Line;
        in_group_ = true;
        group_start_ = at;
        group_mark_ = batch_.total();
        group_line_ = line_;
        group_ = {};
        broken_ = value_seen_ = false;
        depth_ = 0;
        tracked_ = 0;
        in_string_ = escape_ = comment_ = block_comment_ = false;
        last_ = 0;
        writer_.pending_ = &group_;
        std::size_t k = 0;
        while (k < line.size() && is_blank(static_cast<unsigned char>(line[k])))
            k++;
        if (k == line.size())
            return;
        const unsigned char first = static_cast<unsigned char>(line[k]);
        if (first == '{' || first == '[') {
            kind_ = Kind::Json;
            return;
        }
        if (!is_ident_start(first))
            return;
        /* NAME, then words and strings, up to a "{" (a block) or a string
         * right after NAME (a directive) */
        bool after_name = true;
        while (k < line.size()) {
            while (k < line.size() && is_ident(static_cast<unsigned char>(line[k])))
                k++;
            const std::size_t word_end = k;
            k = skip_space(line, k);
            if (k == line.size() || (k == word_end && line[k] != '{'))
                return;
            if (line[k] == '{') {
                kind_ = Kind::Block;
                return;
            }
            if (line[k] == '"') {
                if (after_name) {
                    if (ends_directive(line))
                        kind_ = Kind::Directive;
                    return;
                }
                const std::size_t close = line.find('"', k + 1);
                if (close == std::string_view::npos)
                    return;
                k = skip_space(line, close + 1);
                if (k < line.size() && line[k] == '{') {
                    kind_ = Kind::Block;
                    return;
                }
                continue;
            }
            if (!is_ident_start(static_cast<unsigned char>(line[k])))
                return;
            after_name = false;
        }
    }

    /* The daemon's syntax: strings, comments and braces. */
    void conf_byte(unsigned char c) {
        const unsigned char last = last_;
        last_ = c;
        if (comment_) {
            comment_ = c != '\n';
            return;
        }
        if (block_comment_) {
            if (last == '*' && c == '/') {
                block_comment_ = false;
                last_ = 0;
            }
            return;
        }
        if (in_string_) {
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '"')
                in_string_ = false;
            return;
        }
        if (c == '"')
            in_string_ = true;
        else if (c == '#' || (last == '/' && c == '/'))
            comment_ = true;
        else if (last == '/' && c == '*') {
            block_comment_ = true;
            last_ = 0;
        } else if (c == '{')
            depth_++;
        else if (c == '}' && depth_ > 0)
            depth_--;
    }

    Frame *top() { return tracked_ > 0 && depth_ == tracked_ ? &frames_[tracked_ - 1] : nullptr; }

    /* The innermost element under way holds the cloaks from here on. */
    void attribute() {
        writer_.pending_ = &group_;
        for (int k = tracked_; k > 0; k--)
            if (frames_[k - 1].array && frames_[k - 1].element) {
                writer_.pending_ = &frames_[k - 1].pending;
                return;
            }
    }

    void open_element(Frame &f, std::size_t i, bool scalar, bool string) {
        feed(i);
        f.element = true;
        f.scalar = scalar;
        f.string = string;
        f.start = block_at_ + i;
        f.mark = batch_.total();
        attribute();
    }

    /* An element ends before the byte at i (a scalar) or after it. */
    void close_element(Frame &f, std::size_t i) {
        feed(i);
        scanner_.finish(writer_);
        f.element = false;
        attribute();
        const std::uint64_t end = block_at_ + i;
        if (f.pending.count > 0) {
            const std::string separator =
                f.separator_long ? std::string(" ") : std::string(f.separator, f.separator_len);
            twin_element(f.start, end, f.mark, separator);
        }
        f.pending = {};
        f.separator_len = 0;
        f.separator_long = false;
    }

    /* JSON's syntax: strings, brackets, the elements of arrays. */
    void json_byte(unsigned char c, std::size_t i) {
        if (broken_)
            return;
        if (in_string_) {
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '"') {
                in_string_ = false;
                if (Frame *f = top(); f && f->array && f->element && f->string)
                    close_element(*f, i + 1);
            }
            return;
        }
        /* more than one value on the line, or words after it: a line of
         * some other list, whose twin is the line */
        if (depth_ == 0 && value_seen_ && !is_json_space(c)) {
            kind_ = Kind::Line;
            return;
        }
        Frame *f = top();
        if (f && f->array && f->element && f->scalar &&
            (is_json_space(c) || c == ',' || c == ']' || c == '}' || c == '"' || c == '{' ||
             c == '['))
            close_element(*f, i);
        if (is_json_space(c)) {
            if (f && f->array && !f->element) {
                if (f->separator_len < kMaxSeparator)
                    f->separator[f->separator_len++] = static_cast<char>(c);
                else
                    f->separator_long = true;
            }
            return;
        }
        if (c == ',') {
            if (f && f->array) {
                f->separator_len = 0;
                f->separator_long = false;
            }
            return;
        }
        if (c == '"') {
            if (f && f->array && !f->element)
                open_element(*f, i, false, true);
            in_string_ = true;
            return;
        }
        if (c == '{' || c == '[') {
            if (f && f->array && !f->element)
                open_element(*f, i, false, false);
            if (depth_ == tracked_ && tracked_ < kMaxDepth) {
                frames_[tracked_] = Frame();
                frames_[tracked_].array = c == '[';
                tracked_++;
            }
            depth_++;
            value_seen_ = true;
            return;
        }
        if (c == '}' || c == ']') {
            if (depth_ == 0 || (f && f->array != (c == ']'))) {
                break_structure();
                return;
            }
            if (f)
                tracked_--;
            depth_--;
            if (Frame *parent = top(); parent && parent->array && parent->element)
                close_element(*parent, i + 1);
            return;
        }
        if (f && f->array && !f->element)
            open_element(*f, i, true, false);
    }

    /* No element of this group is told any more: their cloaks are the
     * group's. */
    void break_structure() {
        for (int k = 0; k < tracked_; k++)
            group_.merge(frames_[k].pending);
        tracked_ = depth_ = 0;
        broken_ = true;
        writer_.pending_ = &group_;
    }

    bool group_closed() const {
        if (kind_ == Kind::Block)
            return depth_ == 0 && !in_string_ && !block_comment_;
        if (kind_ == Kind::Json)
            return broken_ || (depth_ == 0 && !in_string_);
        return true;
    }

    /* A line feed, the byte before offset at, went through the scanner. */
    void line_end(std::uint64_t at) {
        line_++;
        writer_.line_ = line_;
        if (group_closed()) {
            group_end_ = at;
            end_group(true);
        }
    }

    /* The group ends at group_end_ (or at the end of the input). */
    void end_group(bool line_feed) {
        if (!line_feed)
            group_end_ = offset_;
        in_group_ = false;
        const bool closed = group_closed();
        if (!closed)
            for (int k = 0; k < tracked_; k++)
                group_.merge(frames_[k].pending);
        if (group_.count == 0)
            return;
        const char *problem = nullptr;
        if (kind_ == Kind::Directive)
            problem = kDirective;
        else if (!closed)
            problem = kOpenAtEnd;
        else if (kind_ == Kind::Json && broken_)
            problem = kNotWellFormed;
        else if (kind_ == Kind::Json && line_ - group_line_ > (line_feed ? 1u : 0u))
            problem = kNoArray;
        if (problem) {
            if (options_.both)
                report(group_, problem);
            return;
        }
        Probe probe(in_, group_end_, window(), block_at_);
        rewritten(group_start_, group_end_, group_mark_, &probe);
        if (const std::uint64_t there = probe.end(); there > 0) {
            if (!options_.both)
                skip_to_ = there;
            /* its twin stands last without a line feed: so does the ban */
            if (!options_.both && probe.without_line_feed())
                batch_.take_back_line_feed();
            return;
        }
        if (!options_.both)
            return;
        if (!line_feed)
            batch_.put("\n");
        copy(group_start_, group_end_, &batch_);
    }

    void twin_element(std::uint64_t start, std::uint64_t end, std::uint64_t mark,
                      const std::string &separator) {
        /* a twin already there: white space, ",", white space, the copy */
        Probe look(in_, end, window(), block_at_);
        std::uint64_t at = end;
        while (at - end < kMaxGap && look.byte(at) >= 0 &&
               is_json_space(static_cast<unsigned char>(look.byte(at))))
            at++;
        if (look.byte(at) == ',') {
            at++;
            while (at - end < 2 * kMaxGap && look.byte(at) >= 0 &&
                   is_json_space(static_cast<unsigned char>(look.byte(at))))
                at++;
            Probe probe(in_, at, window(), block_at_);
            rewritten(start, end, mark, &probe);
            if (const std::uint64_t there = probe.end(); there > 0) {
                if (!options_.both)
                    skip_to_ = there;
                return;
            }
        }
        if (!options_.both)
            return;
        batch_.put(",");
        batch_.put(separator);
        copy(start, end, &batch_);
    }

    /* The block under way. */
    std::string_view window() const { return {block_, block_len_}; }

    /* The input's bytes from start to end, rewritten, into out: without
     * --both they are the output since mark, when it still holds them. */
    void rewritten(std::uint64_t start, std::uint64_t end, std::uint64_t mark, Bytes *out) {
        std::string_view bytes;
        if (!options_.both && batch_.since(mark, &bytes))
            out->put(bytes);
        else
            copy(start, end, out);
    }

    /* The input's bytes from start to end, rewritten, into out. */
    void copy(std::uint64_t start, std::uint64_t end, Bytes *out) {
        CloakTokenScanner scanner;
        twin_writer_.set(out, true, false);
        if (start >= block_at_ && end <= block_at_ + block_len_) {
            scanner.feed(std::string_view(block_ + (start - block_at_),
                                          static_cast<std::size_t>(end - start)),
                         twin_writer_);
            scanner.finish(twin_writer_);
            return;
        }
        std::vector<char> again(static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlock, std::max<std::uint64_t>(end - start, 1))));
        for (std::uint64_t at = start; at < end && ok_;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(again.size(), end - at));
            const ssize_t got = in_.read_at(again.data(), want, at, &error_);
            if (got <= 0) {
                if (got == 0)
                    error_ = kChangedInput;
                ok_ = false;
                break;
            }
            scanner.feed(std::string_view(again.data(), static_cast<std::size_t>(got)),
                         twin_writer_);
            at += static_cast<std::uint64_t>(got);
        }
        scanner.finish(twin_writer_);
    }

    void report(const Pending &p, const char *problem) {
        for (const auto &[line, token] : p.named)
            diagnose(writer_.where(line) + quoted(token) + " kept without its twin: " + problem);
        if (p.count > p.named.size())
            diagnose(writer_.where(p.last_line) + "and " +
                     std::to_string(p.count - p.named.size()) +
                     " more cloaks before it kept without their twins: " + problem);
        unplaced_ = true;
    }

    TwoPassInput &in_;
    const RewriteOptions &options_;
    Batch batch_;
    Writer writer_, twin_writer_;
    CloakTokenScanner scanner_;
    bool ok_ = true, unplaced_ = false;
    std::string error_;

    const char *block_ = nullptr;
    std::uint64_t block_at_ = 0;
    std::size_t block_len_ = 0, run_ = 0;
    std::uint64_t offset_ = 0, skip_to_ = 0;
    std::size_t line_ = 1;

    /* the line group under way */
    bool in_group_ = false;
    Kind kind_ = Kind::Line;
    std::uint64_t group_start_ = 0, group_end_ = 0, group_mark_ = 0;
    std::size_t group_line_ = 1;
    Pending group_;
    bool broken_ = false;
    bool value_seen_ = false; /* Json: a value has begun */
    bool in_string_ = false, escape_ = false, comment_ = false, block_comment_ = false;
    unsigned char last_ = 0;
    int depth_ = 0;   /* of braces (Block) or brackets (Json) */
    int tracked_ = 0; /* the JSON frames followed, at most kMaxDepth */
    Frame frames_[kMaxDepth];
};

} // namespace

bool rewrite_changeover(TwoPassInput &in, const TokenRewrite &rewrite,
                        const RewriteOptions &options, const OutputWrite &write,
                        RewriteResult *result, std::string *error) {
    Pass pass(in, rewrite, options, write);
    return pass.run(result, error);
}

} // namespace cloakctl
