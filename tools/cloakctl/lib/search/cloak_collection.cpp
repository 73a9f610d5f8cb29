/*
 * cloak_collection.cpp - the token scanner driven over blocks of the
 * input, each searchable cloak added to the set.
 */
#include "search/cloak_collection.h"

#include <vector>

#include "rewrite/cloak_token.h"
#include "search/cloak_recovery.h"

namespace cloakctl {
namespace {

constexpr std::size_t kBlock = 1 << 16;

class Collector final : public TokenSink {
  public:
    Collector(bool have_hints, CloakSet *set) : have_hints_(have_hints), set_(set) {}
    void pass(std::string_view) override {}
    void token(std::string_view text) override {
        IpCloak cloak;
        if (classify_cloak(text, {}, have_hints_, &cloak) == Recovery::Searchable)
            set_->add(cloak);
    }

  private:
    bool have_hints_;
    CloakSet *set_;
};

} // namespace

bool collect_cloaks(TwoPassInput &in, bool have_hints, CloakSet *set, std::string *error) {
    std::vector<char> block(kBlock);
    CloakTokenScanner scanner;
    Collector collector(have_hints, set);
    ssize_t n;
    while ((n = in.read(block.data(), block.size(), error)) > 0)
        scanner.feed(std::string_view(block.data(), static_cast<std::size_t>(n)), collector);
    scanner.finish(collector);
    return n == 0;
}

} // namespace cloakctl
