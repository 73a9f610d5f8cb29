/*
 * cloak_translations.h - what rekey makes of each distinct cloak of a ban
 * list, once the networks behind it are known under the old keys and the
 * new ones: translated, kept as it is, or passed unchanged with a reason.
 */
#ifndef CLOAKCTL_CLOAK_TRANSLATIONS_H
#define CLOAKCTL_CLOAK_TRANSLATIONS_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "address/cloak_form.h"
#include "module_loader.h"
#include "search/cloak_recovery.h"

namespace cloakctl {

/* The cloak of a network under the loaded keys, in the shape of the old
 * one; false when the module gave no address cloak. */
bool translate_cloak(minihost::Host &host, const IpCloak &shape, const Network &n,
                     std::string *out);

/* Why a network has no translation: the module gives it no address cloak
 * under the new keys. */
std::string no_cloak_of(const Network &n);

/* What becomes of each distinct cloak, once both key sets searched: a
 * byte each, and the reason for the few that fail. The translation itself
 * is made as the cloak is written (one cloak of the module), so that it
 * costs no memory. */
class Translations {
  public:
    enum Kind : unsigned char { Translate, Keep, Fail };

    /* Decides every cloak with NEW loaded. */
    void decide(minihost::Host &new_host, const std::vector<IpCloak> &cloaks,
                const RecoveredNetworks &under_old, const RecoveredNetworks &under_new);

    Kind kind(std::size_t k) const { return static_cast<Kind>(kinds_[k]); }
    const std::string &problem(std::size_t k) const { return problems_.at(k); }

  private:
    void fail(std::size_t k, std::string problem) {
        kinds_[k] = Fail;
        problems_[k] = std::move(problem);
    }

    std::vector<unsigned char> kinds_;
    std::unordered_map<std::size_t, std::string> problems_;
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_TRANSLATIONS_H */
