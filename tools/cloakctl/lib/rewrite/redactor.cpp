/*
 * redactor.cpp - scanner results written out, found texts as their cloaks.
 */
#include "rewrite/redactor.h"

#include "address/cidr.h"
#include "rewrite/address_host_name.h"

namespace cloakctl {

Redactor::Redactor(CloakFunction cloak, void *context, bool hosts, std::string_view prefix,
                   std::size_t cache_slots, CacheMemory cache_memory)
    : scanner_(hosts, prefix), cloak_(cloak), context_(context), cache_(cache_slots, cache_memory),
      prefix_(prefix) {}

void Redactor::feed(std::string_view input, std::string *output) {
    out_ = output;
    scanner_.feed(input, *this);
    out_ = nullptr;
}

void Redactor::finish(std::string *output) {
    out_ = output;
    scanner_.finish(*this);
    out_ = nullptr;
}

void Redactor::pass(std::string_view bytes) {
    settled_ += bytes.size();
    out_->append(bytes);
}

/* A text is never written back when the module gives no cloak: the
 * output must not show what it was asked to hide. */
void Redactor::found(const FoundText &found) {
    settled_ += found.text.size();
    switch (found.kind) {
    case FoundKind::Ipv4:
        counts_.ipv4++;
        break;
    case FoundKind::Ipv6:
        counts_.ipv6++;
        break;
    case FoundKind::Host:
        counts_.hosts++;
        break;
    }
    key_.assign(found.kind == FoundKind::Host ? "h" : "a");
    key_.append(found.cloak);
    if (found.prefix >= 0) {
        key_.push_back('/');
        key_.append(std::to_string(found.prefix));
    }
    if (cache_.find(key_, out_))
        return;
    const std::string shown = cloak_of(found);
    cache_.store(key_, shown);
    out_->append(shown);
}

std::string Redactor::cloak_of(const FoundText &found) {
    text_.assign(found.cloak);
    const char *cloak = cloak_(context_, text_.c_str(), text_.c_str());
    if (!cloak)
        return {};
    if (found.kind == FoundKind::Host)
        return without_address_labels(cloak, prefix_);
    if (found.prefix < 0)
        return cloak;
    const int family = found.kind == FoundKind::Ipv4 ? 4 : 6;
    if (found.prefix < (family == 4 ? 16 : 64))
        return family == 4 ? "*.*.*.IP" : "*:*:*:IP";
    MaskResult mask;
    std::string error;
    if (!build_mask(Cidr{family, text_, found.prefix}, cloak, &mask, &error))
        return {};
    return mask.mask;
}

} // namespace cloakctl
