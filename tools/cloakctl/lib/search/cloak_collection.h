/*
 * cloak_collection.h - the first of the two passes of rekey and uncloak
 * over a ban list (the second is rewrite/ban_list_pass.h): every cloak
 * token of the input that a search can answer, gathered for the search.
 * It reads the input in blocks, as the second pass does, so memory is
 * bounded whatever the lines.
 */
#ifndef CLOAKCTL_CLOAK_COLLECTION_H
#define CLOAKCTL_CLOAK_COLLECTION_H

#include <string>

#include "input/two_pass_input.h"
#include "search/cloak_set.h"

namespace cloakctl {

/* First pass: every token of in that classify_cloak finds searchable is
 * added to set. False with a reason when in could not be read. */
bool collect_cloaks(TwoPassInput &in, bool have_hints, CloakSet *set, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_COLLECTION_H */
