/*
 * address_decoding.h - the encoded forms in which a log may carry an
 * address that a reader still reads as one. A line that holds any is
 * scanned a second time as decoded text (address_scanner.cpp), and what
 * is found there replaces the whole encoded span it came from:
 *
 *   URL percent-encoding          198.51.100.7%3A6667  http%3A%2F%2F198.51.100.7
 *   HTML character references     198&#46;51&#46;100&#46;7  &#x2e;  &period;
 *   backslash escapes             198\.51\.100\.7 (Markdown)  \u002e \x2e (JSON, C)
 *   defanged dots and colons      198.51.100[.]7  198(.)51(.)100(.)7  2001[:]db8[:][:]1
 *                                 [dot] (dot)
 *   quoted-printable              ip=3D198.51.100.7  198=2E51=2E100=2E7
 *   invisible characters          U+200B..U+200F, U+202A..U+202E, U+2060..U+2064,
 *                                 U+FEFF, U+FE00..U+FE0F, U+034F, U+180E,
 *                                 U+00AD (soft hyphen), raw or escaped
 *
 * An escape decodes to its character when that is a digit or one of
 * . : / - * [ ] @; to nothing when it is invisible; to a space when it is
 * anything else, so that a decoded letter never glues itself to an
 * address the plain text shows. Backslash escapes other than these, and
 * every other byte, are copied as they are.
 */
#ifndef CLOAKCTL_ADDRESS_DECODING_H
#define CLOAKCTL_ADDRESS_DECODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cloakctl {

/* Whether p[0..n) holds an encoded form above that decoding would
 * change. Most lines hold none and are scanned once. */
bool has_encoded_text(const unsigned char *p, std::size_t n);

/* The length of the line at p: up to and including its first '\n' in
 * p[0..limit), or 0 when there is none. For a line, *encoded is what
 * has_encoded_text says of it: a line is looked at in one pass. */
std::size_t line_and_encoding(const unsigned char *p, std::size_t limit, bool *encoded);

/* p[0..n) decoded into *out; for each byte k of *out, the source bytes it
 * came from are p[(*from)[k] .. (*to)[k]). */
void decode_text(const unsigned char *p, std::size_t n, std::string *out,
                 std::vector<std::uint32_t> *from, std::vector<std::uint32_t> *to);

} // namespace cloakctl

#endif /* CLOAKCTL_ADDRESS_DECODING_H */
