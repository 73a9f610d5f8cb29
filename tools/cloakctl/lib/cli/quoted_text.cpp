/*
 * quoted_text.cpp - escaping of input shown in messages.
 */
#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

void append_hex_escape(std::string &out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    // High four bits first: byte 0x1b becomes \x1b.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

} // namespace

std::string quoted(std::string_view text) {
    // The limit counts input bytes, not output: 40 bytes that all need \xNN give 160 characters
    // between the quotes.
    const bool cut = text.size() > kQuotedMax;
    if (cut)
        text = text.substr(0, kQuotedMax);
    std::string out = "\"";
    for (const char ch : text) {
        // A plain char may be signed, and a negative value would fail the range tests and index
        // outside the hex table.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += ch;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += ch;
        } else {
            append_hex_escape(out, byte);
        }
    }
    // The dots stand outside the closing quote, so they cannot be taken for part of the input.
    out += cut ? "\"..." : "\"";
    return out;
}

std::string without_control_bytes(std::string_view text, bool keep_line_feeds) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable here, unlike in
        // quoted().
        if ((byte < 0x20 || byte == 0x7f) && !(keep_line_feeds && byte == '\n'))
            append_hex_escape(out, byte);
        else
            out += ch;
    }
    return out;
}

} // namespace cloakctl
