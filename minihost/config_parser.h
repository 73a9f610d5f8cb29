/*
 * config_parser.h - reads the stand-in host's configuration files into the C records
 * (ConfigFile / ConfigEntry from quobbleton.h) that modules walk.
 *
 * Syntax
 *   A file is a sequence of entries; an entry is   name [value] [{ entries }] ;
 *   The ";" is mandatory, also after a closing "}". An empty block ("a { };") cannot be told
 *   apart from no block in the records, so both leave children null.
 *   Names and values are bare words or double-quoted strings.
 *   - A bare word is a run of bytes other than white space (space, \t, \n, \v, \f, \r),
 *     braces, ";" and the double quote. Comment markers are only recognised where a token may
 *     start, so inside a bare word "#", "//" and the opening of a block comment are ordinary
 *     bytes ("http://x#y" is one word).
 *   - A quoted string is "..." where \" stands for " and \\ for \; any other backslash is
 *     kept together with the byte after it. It may span lines. "" is an empty text.
 *   Comments: # and // run to the end of the line; C's block comments do not nest.
 *   Line numbers start at 1 and count '\n'. An entry records the line where its name starts,
 *   its file, and its parent entry (null at top level); value is null when absent.
 *   Line numbers stored in entries saturate at INT32_MAX.
 *
 *   A UTF-8 byte-order mark at the very start is skipped.
 *   An entry also records whether its name was a quoted text (name_quoted).
 *
 * Errors: exactly one, the first found, with the line and the 1-based byte column of what
 * it names. Its message is one of
 *   NUL byte in file                         first NUL byte anywhere; it is looked for before
 *                                            anything else, so it wins over syntax errors
 *   unterminated string                      where the string opened
 *   unterminated comment                     where the block comment opened
 *   unexpected end of file, expecting "}"    the innermost unclosed "{"
 *   unexpected end of file, expecting ";"    just after the last token of the entry
 *   unexpected "}"                           "}" with no open block
 *   unexpected ";"  /  unexpected "{"        where an entry's name should start
 *   unexpected X, expecting ";" or "{"       after a name or a value (e.g. "c" in a b c;)
 *   unexpected X, expecting ";"              after the closing "}" of a block
 *   blocks nested too deep                   at the "{" that opens a 33rd nested level
 *   out of memory                            allocation failed
 * X names the offending token by its kind: word, quoted text, "{", "}" or ";". A token's
 * text is never shown: in a keys block it would be a key.
 *
 * Parsing is iterative and linear in the input size; nesting is capped at 32 levels.
 */
#ifndef MINIHOST_CONFIG_PARSER_H
#define MINIHOST_CONFIG_PARSER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "quobbleton.h"

namespace minihost {

struct ParseError {
    int64_t line = 0;
    int64_t column = 0;
    std::string message;
    bool out_of_memory = false;
};

/* Parses `text` (any bytes; its size is given) as a config file named `filename`.
 * On success returns a ConfigFile* owned by the caller (free with config_free) and resets
 * `error`. On failure returns nullptr and fills `error`. */
ConfigFile *config_parse(std::string_view filename, std::string_view text, ParseError &error);

/* The same, with the error as one text, "FILE:LINE:COLUMN: message"; `error` may be null. */
ConfigFile *config_parse(std::string_view filename, std::string_view text, std::string *error);

/* Frees `file`, every entry in it and every text. Null is allowed. file->next is not followed:
 * a host that chains files frees each one itself. */
void config_free(ConfigFile *file);

/* The name of the file an entry was read from, for reports; "" when it has none. */
inline const char *file_of(const ConfigEntry *ce) {
    return ce->file && ce->file->filename ? ce->file->filename : "";
}

} // namespace minihost

#endif /* MINIHOST_CONFIG_PARSER_H */
