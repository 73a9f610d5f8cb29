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
    flush();
    out_ = nullptr;
}

void Redactor::finish(std::string *output) {
    out_ = output;
    scanner_.finish(*this);
    flush();
    out_ = nullptr;
}

void Redactor::pass(std::string_view bytes) {
    settled_ += bytes.size();
    if (pending_count_)
        held_.append(bytes);
    else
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
    Pending &pending = pending_[pending_count_++];
    pending.key_at = keys_.size();
    keys_.append(found.kind == FoundKind::Host ? "h" : "a");
    keys_.append(found.cloak);
    if (found.prefix >= 0) {
        keys_.push_back('/');
        keys_.append(std::to_string(found.prefix));
    }
    pending.key_size = keys_.size() - pending.key_at;
    pending.text_size = found.cloak.size();
    pending.kind = found.kind;
    pending.prefix = found.prefix;
    pending.hash =
        CloakCache::hash_of(std::string_view(keys_).substr(pending.key_at, pending.key_size));
    pending.held_at = held_.size();
    cache_.prefetch(pending.hash);
    if (pending_count_ == kLookAhead)
        flush();
}

/* In the order found: each pending text's cloak, then the bytes passed
 * after it. */
void Redactor::flush() {
    for (std::size_t i = 0; i < pending_count_; i++) {
        resolve(pending_[i]);
        const std::size_t end = i + 1 < pending_count_ ? pending_[i + 1].held_at : held_.size();
        out_->append(held_, pending_[i].held_at, end - pending_[i].held_at);
    }
    pending_count_ = 0;
    keys_.clear();
    held_.clear();
}

void Redactor::resolve(const Pending &pending) {
    const std::string_view key = std::string_view(keys_).substr(pending.key_at, pending.key_size);
    if (cache_.find(key, pending.hash, out_))
        return;
    const std::string shown =
        cloak_of(pending.kind, key.substr(1, pending.text_size), pending.prefix);
    cache_.store(key, pending.hash, shown);
    out_->append(shown);
}

std::string Redactor::cloak_of(FoundKind kind, std::string_view text, int prefix) {
    text_.assign(text);
    const char *cloak = cloak_(context_, text_.c_str(), text_.c_str());
    if (!cloak)
        return {};
    if (kind == FoundKind::Host)
        return without_address_labels(cloak, prefix_);
    if (prefix < 0)
        return cloak;
    const int family = kind == FoundKind::Ipv4 ? 4 : 6;
    if (prefix < (family == 4 ? 16 : 64))
        return family == 4 ? "*.*.*.IP" : "*:*:*:IP";
    MaskResult mask;
    std::string error;
    if (!build_mask(Cidr{family, text_, prefix}, cloak, &mask, &error))
        return {};
    return mask.mask;
}

} // namespace cloakctl
