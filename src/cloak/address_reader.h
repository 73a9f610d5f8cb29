/*
 * address_reader.h - the numbers of an address text, as the cloak forms
 * use them.
 *
 * The plain forms that clients connect from are read by hand; every other
 * text is read by sscanf exactly as before, so the numbers are those
 * sscanf (and, for a "::"-compressed text, the address itself) gives in
 * every case. Module-internal: hidden visibility keeps these out of the
 * export list.
 */
#ifndef CLOAK_ADDRESS_READER_H
#define CLOAK_ADDRESS_READER_H

namespace cloak {

/*
 * Four runs of one to three decimal digits separated by '.', and nothing
 * after: true with the four numbers in n, which are what
 * sscanf(text, "%u.%u.%u.%u") reads. False, n untouched, for any other
 * text.
 */
bool read_plain_ipv4(const char *text, unsigned int n[4]);

/*
 * Groups of one to four hexadecimal digits separated by ':': eight of
 * them, which sscanf(text, "%x:%x:%x:%x:%x:%x:%x:%x") reads as they stand,
 * or at most seven with one "::" in their place, which inet_pton reads as
 * the address of those groups with zeros where "::" stands. True with the
 * groups in g; false, g untouched, for any other text (an IPv4 tail among
 * them).
 */
bool read_plain_ipv6(const char *text, unsigned int g[8]);

/* N1 to N4 of an IPv4 text: sscanf's "%u.%u.%u.%u", 0 where it reads
 * nothing. */
void read_ipv4_numbers(const char *text, unsigned int n[4]);

/*
 * G1 to G8 of an IPv6 text. A text in full eight-group form reads whole
 * with sscanf's "%x:%x:%x:%x:%x:%x:%x:%x"; any other form ("::"
 * compression, an IPv4 tail) stops it early, and then the groups are
 * those of the address inet_pton reads, so that a compressed text and its
 * full form share their second and third components. What cannot be read
 * at all counts as 0.
 */
void read_ipv6_groups(const char *text, unsigned int g[8]);

} // namespace cloak

#endif /* CLOAK_ADDRESS_READER_H */
