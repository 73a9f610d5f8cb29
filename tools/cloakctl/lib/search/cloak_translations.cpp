/*
 * cloak_translations.cpp - each cloak of a ban list decided once, and a
 * network's cloak under the new keys in the old cloak's shape.
 */
#include "search/cloak_translations.h"

#include <cstdint>

#include "search/candidate_cloak.h"

namespace cloakctl {

bool translate_cloak(minihost::Host &host, const IpCloak &shape, const Network &n,
                     std::string *out) {
    std::uint32_t c[3];
    if (!cloak_candidate(host, network_address(n).c_str(), n.family, c))
        return false;
    *out = cloak_text(shape, c);
    return true;
}

std::string no_cloak_of(const Network &n) {
    return "the module gives no address cloak of " + network_text(n) + " under the new keys";
}

void Translations::decide(minihost::Host &new_host, const std::vector<IpCloak> &cloaks,
                          const RecoveredNetworks &under_old, const RecoveredNetworks &under_new) {
    kinds_.assign(cloaks.size(), Translate);
    for (std::size_t k = 0; k < cloaks.size(); k++) {
        const bool is_new = under_new.count(k) > 0;
        if (under_old.count(k) == 0) {
            if (is_new)
                kinds_[k] = Keep;
            else
                fail(k, recovery_problem(recovery_of(cloaks[k], under_old, k),
                                         " under the old keys or the new ones"));
            continue;
        }
        /* the rare cloak that several networks or both key sets have */
        if (under_old.count(k) == 1 && !is_new)
            continue;
        const CloakRecovery old = recovery_of(cloaks[k], under_old, k);
        std::string translated, other, problem;
        for (std::size_t i = 0; problem.empty() && i < old.candidates.size(); i++) {
            if (!translate_cloak(new_host, cloaks[k], old.candidates[i], &other))
                problem = no_cloak_of(old.candidates[i]);
            else if (i == 0)
                translated = other;
            else if (other != translated)
                problem = colliding_candidates(old) + " have this cloak under the old keys (" +
                          listed(old.candidates) + ") and differ under the new ones";
        }
        if (!problem.empty())
            fail(k, problem);
        else if (translated == cloak_text(cloaks[k], cloaks[k].component))
            kinds_[k] = Keep; /* the same under both key sets */
        else if (is_new)
            fail(k, "a cloak under the old keys (" + listed(old.candidates) +
                        ") and under the new ones (" +
                        listed(recovery_of(cloaks[k], under_new, k).candidates) +
                        "): which one it is cannot be told");
    }
}

} // namespace cloakctl
