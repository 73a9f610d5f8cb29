/*
 * third_component_table.h - the /16 networks behind IPv4 third
 * components.
 *
 * The third component of an IPv4 cloak depends on the first two numbers
 * of the address only, so there are 65,536 of them, one per /16. One pass
 * cloaks the first address of every /16 and keeps those whose third
 * component is wanted by any line: the table is built once per run, for
 * every line together.
 */
#ifndef CLOAKCTL_THIRD_COMPONENT_TABLE_H
#define CLOAKCTL_THIRD_COMPONENT_TABLE_H

#include <string>
#include <vector>

#include "search/candidate_components.h"

namespace cloakctl {

/* The /16 networks whose third component is a value of wanted (sorted,
 * no repeats), in ascending order: each a match whose index is the
 * network, as its first 16 bits (a << 8 | b), and whose value is the
 * component. A list, not a table by value, so that it is one allocation
 * of 16 bytes a /16 found. False with a reason when the search failed. */
bool find_third_components(CandidateComponents &components,
                           const std::vector<std::uint32_t> &wanted, int workers,
                           std::vector<SearchMatch> *found, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_THIRD_COMPONENT_TABLE_H */
