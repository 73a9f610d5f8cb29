/*
 * suggestion.h - "did you mean ...?" for a mistyped command or option,
 * by the one nearest-name finder (nearest_name.h) that the host's
 * suggestions for a mistyped configuration directive use too, so that a
 * typo is caught alike wherever it is made.
 */
#ifndef CLOAKCTL_SUGGESTION_H
#define CLOAKCTL_SUGGESTION_H

#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

/* "; did you mean NAME?" for the known name nearest to typed, within its
 * bound (the first of equally near ones); empty when none is near
 * or typed is empty. */
std::string did_you_mean(std::string_view typed, const std::vector<std::string_view> &known);

} // namespace cloakctl

#endif /* CLOAKCTL_SUGGESTION_H */
