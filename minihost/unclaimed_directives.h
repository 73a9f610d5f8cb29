/*
 * unclaimed_directives.h - what the host does with a set directive that
 * neither it nor any module claims. Such a directive is the daemon's own
 * (network-name, options { ... }, ...) and is passed over silently, unless
 * it is likely a mistyped cloak directive: its name begins with "cloak" or
 * lies within nearest_name::kMaxDistance edits (nearest_name.h) of a
 * directive the host or a loaded module claims. Then a warning names the
 * directive it probably means. Strict mode changes nothing here: the
 * daemon's own directives are never faults, and a typo's warning is a fault
 * as every warning is (module_loader.h).
 *
 * A name is shown only when it has the shape of a directive name (lower-case
 * letters, digits and "-"): anything else, such as keys written without
 * their braces, is "a quoted text" or "a word".
 */
#ifndef MINIHOST_UNCLAIMED_DIRECTIVES_H
#define MINIHOST_UNCLAIMED_DIRECTIVES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quobbleton.h"

namespace minihost {

bool has_directive_shape(std::string_view name);

/* The set directives the host and the loaded modules claim, to suggest. */
class KnownDirectives {
  public:
    /* The host's own, set::cloak-keys, and those a loaded module's test hook
     * claims when asked (its reports discarded). */
    static KnownDirectives probe();
    /* A directive some hook claimed in this configuration. */
    void add(std::string_view name);
    /* The nearest known name, or null when none is near enough. */
    const std::string *likely_meant(std::string_view name) const;

  private:
    std::vector<std::string> names_;
};

/* Warns about an unclaimed directive that is likely a typo; passes over
 * the daemon's own. */
void report_unclaimed(const ConfigEntry *ce, const KnownDirectives &known);

} // namespace minihost

#endif /* MINIHOST_UNCLAIMED_DIRECTIVES_H */
