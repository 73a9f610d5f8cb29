/*
 * redactor.cpp - scanner results written out, found texts as their cloaks.
 */
#include "redactor.h"

namespace cloakctl {

Redactor::Redactor(IpClassifier classify, CloakFunction cloak, void *context, bool hosts,
                   std::size_t cache_slots)
    : scanner_(classify, hosts), cloak_(cloak), context_(context), cache_(cache_slots) {}

// The scanner answers through pass() and found(), in input order, and both append to out_, so it
// points at the caller's string only for the length of this call.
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
void Redactor::found(FoundKind kind, std::string_view text) {
    settled_ += text.size();
    switch (kind) {
    case FoundKind::ipv4:
        counts_.ipv4++;
        break;
    case FoundKind::ipv6:
        counts_.ipv6++;
        break;
    case FoundKind::host:
        counts_.hosts++;
        break;
    }
    if (const std::string *cached = cache_.find(text)) {
        out_->append(*cached);
        return;
    }
    text_.assign(text);
    const char *cloak =
        cloak_(context_, text_.c_str(), kind == FoundKind::host ? nullptr : text_.c_str());
    const std::string_view shown = cloak ? cloak : "";
    cache_.store(text, shown);
    out_->append(shown);
}

} // namespace cloakctl
