/*
 * quoted_text.cpp - escaping of input shown in messages.
 */
#include "quoted_text.h"

namespace cloakctl {

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Noted before the view is shortened; the "..." it adds goes after the closing quote, apart
    // from the input.
    const bool cut = text.size() > kQuotedMax;
    if (cut)
        text = text.substr(0, kQuotedMax);
    std::string out = "\"";
    for (const char ch : text) {
        // As unsigned, a byte from 0x80 up still gives two indexes within kHex: 0xe9 becomes \xe9,
        // a line feed \x0a.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += ch;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    out += cut ? "\"..." : "\"";
    return out;
}

} // namespace cloakctl
