/*
 * cloak_token.h - where a cloak may stand in a line of text: the one rule
 * by which rekey and uncloak find cloaks and cloak masks anywhere on a
 * line (after '@', inside quotes, between fields, several on a line).
 *
 * A token is a maximal run of token bytes:
 *
 *   A-Z a-z 0-9 . : * ? - _
 *
 * so a token never touches another token byte on either side; any other
 * byte (white space, '@', '!', '"', ',', ';', '=', '(', '{', a control
 * byte, a byte from 0x80 up, the start or end of the input) bounds it. A
 * token is a cloak when it is, as a whole, one of the forms of
 * cloak_form.h (C1.C2.C3.IP and its masks, C1:C2:C3:IP and its masks, a
 * host-name cloak with the configuration's prefix). A cloak glued into a
 * longer word ("xA.B.C.IP", "A.B.C.IP.", "A.B.C.IP-1") is not one.
 *
 * No cloak is longer than kMaxCloakToken bytes, so a longer run is passed
 * on as it goes and no more than that is ever held: the scanner takes a
 * stream in pieces of any size, in bounded memory, and gives every byte
 * back in order.
 *
 * Host-free, so that a fuzz target can drive it alone.
 */
#ifndef CLOAKCTL_CLOAK_TOKEN_H
#define CLOAKCTL_CLOAK_TOKEN_H

#include <cstddef>
#include <string_view>

namespace cloakctl {

/* Longest cloak of any form: a host-name cloak is at most 63 bytes. */
constexpr std::size_t kMaxCloakToken = 63;

constexpr bool is_cloak_token_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ':' || c == '*' || c == '?' || c == '-' || c == '_';
}

/* Where the scanner hands its results. Every input byte reaches exactly
 * one call, in input order. The views last only for the call. */
class TokenSink {
  public:
    /* bytes that are no token of at most kMaxCloakToken bytes */
    virtual void pass(std::string_view bytes) = 0;
    /* a whole token of 1 to kMaxCloakToken bytes */
    virtual void token(std::string_view text) = 0;

  protected:
    ~TokenSink() = default;
};

class CloakTokenScanner {
  public:
    /* The next piece of the stream. */
    void feed(std::string_view bytes, TokenSink &sink);
    /* End of the stream: a token held is given; ready for a new stream. */
    void finish(TokenSink &sink);

  private:
    char held_[kMaxCloakToken];
    std::size_t held_len_ = 0;
    bool long_run_ = false; /* the run under way passed kMaxCloakToken bytes */
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_TOKEN_H */
