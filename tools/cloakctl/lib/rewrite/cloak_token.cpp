/*
 * cloak_token.cpp - the token scanner: runs of token bytes held until
 * they end, everything else passed in as few calls as possible.
 */
#include "rewrite/cloak_token.h"

#include <cstring>

namespace cloakctl {

void CloakTokenScanner::feed(std::string_view bytes, TokenSink &sink) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_cloak_token_byte(p[i])) {
            finish(sink);
            const std::size_t start = i;
            while (i < n && !is_cloak_token_byte(p[i]))
                i++;
            sink.pass(bytes.substr(start, i - start));
            continue;
        }
        const std::size_t start = i;
        while (i < n && is_cloak_token_byte(p[i]))
            i++;
        const std::size_t run = i - start;
        if (long_run_) {
            sink.pass(bytes.substr(start, run));
        } else if (held_len_ + run > kMaxCloakToken) {
            /* too long for a cloak: what is held goes out, and the rest
             * of the run follows it as it comes */
            sink.pass(std::string_view(held_, held_len_));
            sink.pass(bytes.substr(start, run));
            held_len_ = 0;
            long_run_ = true;
        } else {
            std::memcpy(held_ + held_len_, p + start, run);
            held_len_ += run;
        }
    }
}

void CloakTokenScanner::finish(TokenSink &sink) {
    if (held_len_ > 0)
        sink.token(std::string_view(held_, held_len_));
    held_len_ = 0;
    long_run_ = false;
}

} // namespace cloakctl
