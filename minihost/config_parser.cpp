/*
 * config_parser.cpp - the stand-in host's configuration file parser; the grammar and the
 * error texts are described in config_parser.h.
 */
#include "config_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace minihost {
namespace {

// Turns the bytes of one configuration text into a malloc-built tree of C records, or into one
// error with its position. parse() allocates the file record and calls run(), which first rules
// out NUL bytes, then pulls tokens from next_token() one at a time and steps a small state
// machine. The cursor, line start and line number are shared by the token readers, and a stack of
// open blocks tells add_entry() where to link each record. A failure at any depth travels up as
// false or as std::bad_alloc to parse(), which frees whatever was built.
constexpr size_t kMaxDepth = 32;
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

/* Records are read by C modules and released with free(), so texts come from malloc rather
 * than new. Failure throws so that the one handler in parse() can release the partial tree. */
char *dup_text(std::string_view text) {
    // The extra byte holds the terminator, so an empty text still gets its own non-null copy.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The bytes are listed here rather than asked of the locale, so a byte of 0x80 or above is always
// part of a word.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A quote ends a bare word without any space: a"b"; reads as the name a and the value b.
bool ends_bare_word(char c) {
    return is_space(c) || c == '{' || c == '}' || c == ';' || c == '"';
}

enum class Kind { Word, Open, Close, Semi, End };

struct Token {
    Kind kind = Kind::End;
    bool quoted = false;
    std::string text;
    int64_t line = 1;
    int64_t column = 1;
};

/* A token is named by its kind, never by its text: the text may be a key. */
std::string describe(const Token &token) {
    switch (token.kind) {
    case Kind::Word:
        return token.quoted ? "quoted text" : "word";
    case Kind::Open:
        return "\"{\"";
    case Kind::Close:
        return "\"}\"";
    case Kind::Semi:
        return "\";\"";
    case Kind::End:
        break;
    }
    return "end of file";
}

class Parser {
  public:
    Parser(std::string_view filename, std::string_view text)
        : filename_(filename), p_(text.data()), end_(text.data() + text.size()),
          line_start_(text.data()) {
        // substr() shortens its result for a text of under three bytes, so the comparison just
        // fails there. Moving line_start_ along with the cursor makes the first byte after the
        // mark column 1.
        if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            p_ += kByteOrderMark.size();
            line_start_ = p_;
        }
    }

    ConfigFile *parse(ParseError &error);

  private:
    /* One open block: where its next child goes and where it opened, for the EOF message. */
    struct Frame {
        ConfigEntry *owner;
        ConfigEntry **tail;
        int64_t open_line;
        int64_t open_column;
    };

    enum class State { EntryStart, AfterName, AfterValue, AfterBlock };

    // Returns false so that a caller can record the error and give up in one statement; parse()
    // hands error_ to the caller at the end.
    bool fail(int64_t line, int64_t column, std::string message) {
        error_.line = line;
        error_.column = column;
        error_.message = std::move(message);
        return false;
    }

    // Holds only while line_start_ belongs to the line of the given position, so each reader that
    // passes a newline has to call new_line() with the address just after it.
    int64_t column_of(const char *at) const { return 1 + (at - line_start_); }
    void new_line(const char *after) {
        ++line_;
        line_start_ = after;
    }

    // True means that no NUL was found.
    bool find_nul();
    bool next_token(Token &token);
    bool skip_block_comment();
    bool read_quoted(Token &token);
    bool run(ConfigFile *file);
    ConfigEntry *add_entry(ConfigFile *file, const Token &token);

    std::string_view filename_;
    const char *p_;
    const char *end_;
    const char *line_start_;
    int64_t line_ = 1;
    std::vector<Frame> stack_;
    ParseError error_;
};

bool Parser::find_nul() {
    const char *begin = p_;
    const char *nul = static_cast<const char *>(std::memchr(begin, '\0', end_ - begin));
    if (nul == nullptr) {
        return true;
    }
    const char *line_start = begin;
    for (const char *q = begin; q < nul; ++q) {
        if (*q == '\n') {
            line_start = q + 1;
        }
    }
    return fail(1 + std::count(begin, nul, '\n'), 1 + (nul - line_start), "NUL byte in file");
}

bool Parser::skip_block_comment() {
    // The start is saved first because new_line() changes what column_of() measures from.
    int64_t start = line_;
    int64_t start_column = column_of(p_);
    // Steps over both opening bytes, so the star of the opening cannot also serve as the star of a
    // closing.
    p_ += 2;
    for (; p_ < end_; ++p_) {
        if (*p_ == '\n') {
            new_line(p_ + 1);
        } else if (*p_ == '*' && p_ + 1 < end_ && p_[1] == '/') {
            p_ += 2;
            return true;
        }
    }
    return fail(start, start_column, "unterminated comment");
}

bool Parser::read_quoted(Token &token) {
    ++p_;
    while (p_ < end_) {
        char c = *p_++;
        if (c == '"') {
            return true;
        }
        // Only an escaped quote or backslash loses its backslash. In "a\nb" the backslash and the
        // n are both kept, and a backslash before a real newline is kept too, with the newline
        // counted on the next round.
        if (c == '\\' && p_ < end_ && (*p_ == '"' || *p_ == '\\')) {
            c = *p_++;
        } else if (c == '\n') {
            new_line(p_);
        }
        token.text += c;
    }
    // next_token() has already set the token's position to the opening quote.
    return fail(token.line, token.column, "unterminated string");
}

bool Parser::next_token(Token &token) {
    token.text.clear();
    token.quoted = false;
    // Repeats until neither white space nor a comment is at the cursor, since each may follow the
    // other.
    for (;;) {
        while (p_ < end_ && is_space(*p_)) {
            if (*p_++ == '\n') {
                new_line(p_);
            }
        }
        if (p_ == end_) {
            token.kind = Kind::End;
            token.line = line_;
            token.column = column_of(p_);
            return true;
        }
        // Requires a following byte, which keeps p_[1] in range; a lone slash at the end of the
        // text becomes a bare word.
        bool slash = *p_ == '/' && p_ + 1 < end_;
        if (*p_ == '#' || (slash && p_[1] == '/')) {
            /* The newline is left for the white-space loop so that it is counted there. */
            const char *eol = static_cast<const char *>(std::memchr(p_, '\n', end_ - p_));
            p_ = eol != nullptr ? eol : end_;
        } else if (slash && p_[1] == '*') {
            if (!skip_block_comment()) {
                return false;
            }
        } else {
            break;
        }
    }
    token.line = line_;
    token.column = column_of(p_);
    switch (*p_) {
    case '{':
        token.kind = Kind::Open;
        ++p_;
        return true;
    case '}':
        token.kind = Kind::Close;
        ++p_;
        return true;
    case ';':
        token.kind = Kind::Semi;
        ++p_;
        return true;
    case '"':
        token.kind = Kind::Word;
        token.quoted = true;
        return read_quoted(token);
    default:
        break;
    }
    token.kind = Kind::Word;
    const char *start = p_;
    // The first byte cannot be a word-ending one, as the cases above took those, so a bare word is
    // never empty and the cursor always advances.
    while (p_ < end_ && !ends_bare_word(*p_)) {
        ++p_;
    }
    token.text.assign(start, p_);
    return true;
}

ConfigEntry *Parser::add_entry(ConfigFile *file, const Token &token) {
    // Zeroed memory matters: value, children and next stay null until something is stored, and
    // both the list ends and config_free() rely on that.
    auto *entry = static_cast<ConfigEntry *>(std::calloc(1, sizeof(ConfigEntry)));
    if (entry == nullptr) {
        throw std::bad_alloc();
    }
    /* Linked in before its name is copied so that a failed copy still leaves it owned. */
    Frame &frame = stack_.back();
    *frame.tail = entry;
    frame.tail = &entry->next;
    entry->file = file;
    entry->parent = frame.owner;
    entry->line = static_cast<int32_t>(std::min<int64_t>(token.line, INT32_MAX));
    entry->name_quoted = token.quoted ? 1 : 0;
    entry->name = dup_text(token.text);
    return entry;
}

bool Parser::run(ConfigFile *file) {
    if (!find_nul()) {
        return false;
    }
    // The bottom frame stands for the file itself, so a block is open only when the stack holds
    // more than one frame.
    stack_.push_back(Frame{nullptr, &file->entries, 0, 0});
    State state = State::EntryStart;
    ConfigEntry *entry = nullptr;
    int64_t last_end_line = 1;
    int64_t last_end_column = 1;
    Token token;
    for (;;) {
        if (!next_token(token)) {
            return false;
        }
        const bool at_end = token.kind == Kind::End;
        // An unfinished entry is reported before an unclosed block: "a { b" asks for ";" after b,
        // not for "}".
        if (at_end && state != State::EntryStart) {
            return fail(last_end_line, last_end_column, "unexpected end of file, expecting \";\"");
        }
        switch (state) {
        case State::EntryStart:
            if (token.kind == Kind::Word) {
                entry = add_entry(file, token);
                state = State::AfterName;
            } else if (token.kind == Kind::Close && stack_.size() > 1) {
                entry = stack_.back().owner;
                stack_.pop_back();
                state = State::AfterBlock;
            } else if (at_end && stack_.size() > 1) {
                return fail(stack_.back().open_line, stack_.back().open_column,
                            "unexpected end of file, expecting \"}\"");
            } else if (at_end) {
                return true;
            } else {
                return fail(token.line, token.column, "unexpected " + describe(token));
            }
            break;
        case State::AfterName:
        case State::AfterValue:
            // A second word is accepted only right after the name, so c in "a b c;" falls through
            // to the error. A quoted empty value is stored as an empty text, which differs from
            // the null of an absent one.
            if (token.kind == Kind::Word && state == State::AfterName) {
                entry->value = dup_text(token.text);
                state = State::AfterValue;
            } else if (token.kind == Kind::Semi) {
                state = State::EntryStart;
            } else if (token.kind == Kind::Open) {
                // With 32 blocks open the stack holds 33 frames, so the next "{" is refused; with
                // 31 open it holds 32 and one more is allowed.
                if (stack_.size() > kMaxDepth) {
                    return fail(token.line, token.column, "blocks nested too deep");
                }
                stack_.push_back(Frame{entry, &entry->children, token.line, token.column});
                state = State::EntryStart;
            } else {
                return fail(token.line, token.column,
                            "unexpected " + describe(token) + ", expecting \";\" or \"{\"");
            }
            break;
        case State::AfterBlock:
            if (token.kind != Kind::Semi) {
                return fail(token.line, token.column,
                            "unexpected " + describe(token) + ", expecting \";\"");
            }
            state = State::EntryStart;
            break;
        }
        // Kept for the missing ";" message, which points just past the last token rather than past
        // trailing blanks or comments: for "a b" that is column 4.
        last_end_line = line_;
        last_end_column = column_of(p_);
    }
}

ConfigFile *Parser::parse(ParseError &error) {
    ConfigFile *file = nullptr;
    bool ok = false;
    // Growth of the stack or of a token's text can throw as well, and ends in the same handler.
    try {
        file = static_cast<ConfigFile *>(std::calloc(1, sizeof(ConfigFile)));
        if (file == nullptr) {
            throw std::bad_alloc();
        }
        file->filename = dup_text(filename_);
        ok = run(file);
    } catch (const std::bad_alloc &) {
        fail(line_, column_of(p_), "out of memory");
        error_.out_of_memory = true;
    }
    if (ok) {
        error = ParseError{};
        return file;
    }
    // Reached with a partial tree, or with null when the file record itself could not be
    // allocated; config_free() takes both.
    config_free(file);
    error = std::move(error_);
    return nullptr;
}

} // namespace

ConfigFile *config_parse(std::string_view filename, std::string_view text, ParseError &error) {
    // The parser keeps views, not copies, of both arguments, which is enough because it is gone
    // when this call returns.
    return Parser(filename, text).parse(error);
}

ConfigFile *config_parse(std::string_view filename, std::string_view text, std::string *error) {
    ParseError why;
    ConfigFile *file = config_parse(filename, text, why);
    if (error != nullptr) {
        error->clear();
        if (file == nullptr) {
            *error = std::string(filename) + ":" + std::to_string(why.line) + ":" +
                     std::to_string(why.column) + ": " + why.message;
        }
    }
    return file;
}

void config_free(ConfigFile *file) {
    if (file == nullptr) {
        return;
    }
    /* Rotating each first child into the sibling chain frees the tree in linear time without
     * recursion or a stack, whatever its shape. */
    ConfigEntry *entry = file->entries;
    while (entry != nullptr) {
        // For A with children c1 and c2 and sibling B, c1 is put in front of A and freed, then c2
        // likewise, then A, now childless, and the walk goes on to B. The child's own next must be
        // saved in entry->children before it is overwritten.
        if (ConfigEntry *child = entry->children) {
            entry->children = child->next;
            child->next = entry;
            entry = child;
        } else {
            // Read before the entry is freed, since the link lives inside it.
            ConfigEntry *next = entry->next;
            std::free(entry->name);
            std::free(entry->value);
            std::free(entry);
            entry = next;
        }
    }
    std::free(file->filename);
    std::free(file);
}

} // namespace minihost
