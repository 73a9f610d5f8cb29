/*
 * known_answers.h - expected cloaks and key checksums, derived outside our
 * code by vectors/derive_vectors.py (Python's hashlib); see vectors/README.md
 * to re-derive them.
 */
#ifndef CLOAK_TESTS_KNOWN_ANSWERS_H
#define CLOAK_TESTS_KNOWN_ANSWERS_H

#include <cstring>
#include <ostream>
#include <string_view>

namespace cloak_test {

struct CloakVector {
    const char *k1, *k2, *k3, *prefix;
    int ip_only;
    const char *host; /* text passed to the callback */
    const char *ip;   /* the client's address, or null */
    const char *expected;
};

struct ChecksumVector {
    const char *k1, *k2, *k3, *expected;
};

#define CLOAK_VECTOR(k1, k2, k3, prefix, ip_only, host, ip, expected)                              \
    CloakVector{k1, k2, k3, prefix, ip_only, host, ip, expected},
#define CHECKSUM_VECTOR(k1, k2, k3, expected) ChecksumVector{k1, k2, k3, expected},
inline constexpr CloakVector kCloakVectors[] = {
#undef CHECKSUM_VECTOR
#include "vectors/known_answers.inc"
};
#define CHECKSUM_VECTOR(k1, k2, k3, expected) ChecksumVector{k1, k2, k3, expected},
#undef CLOAK_VECTOR
inline constexpr ChecksumVector kChecksumVectors[] = {
#include "vectors/known_answers.inc"
};
#undef CHECKSUM_VECTOR

/* The key sets most vectors use; all pass the configuration test. */
inline constexpr const char *kKey1 = "Tq8Lw3Zb5Nc1Xy4Pv";
inline constexpr const char *kKey2 = "aB3dE6gH9jK2mN";
inline constexpr const char *kKey3 = "Zz9Yy8Xx7Ww6";
inline constexpr const char *kAltKey1 = "mR7tY2uI5oP8aS1d";
inline constexpr const char *kAltKey2 = "Lk4Jh6Gf8Ds0Qw3E";
inline constexpr const char *kAltKey3 = "Vb1Nm3Cx5Zq7Wp9";

/* The expected cloak of host (no client address, host mode) for a key set
 * and prefix; the row must exist. */
inline const char *expected_cloak(const char *k1, const char *k2, const char *k3,
                                  const char *prefix, const char *host, int ip_only = 0,
                                  const char *ip = nullptr) {
    auto same = [](const char *a, const char *b) {
        return (a == nullptr && b == nullptr) || (a && b && std::strcmp(a, b) == 0);
    };
    for (const CloakVector &v : kCloakVectors)
        if (same(v.k1, k1) && same(v.k2, k2) && same(v.k3, k3) && same(v.prefix, prefix) &&
            v.ip_only == ip_only && same(v.host, host) && same(v.ip, ip))
            return v.expected;
    return nullptr;
}

inline const char *expected_checksum(const char *k1, const char *k2, const char *k3) {
    for (const ChecksumVector &v : kChecksumVectors)
        if (!std::strcmp(v.k1, k1) && !std::strcmp(v.k2, k2) && !std::strcmp(v.k3, k3))
            return v.expected;
    return nullptr;
}

inline std::ostream &operator<<(std::ostream &os, const CloakVector &v) {
    return os << "host=\"" << v.host << "\" ip=" << (v.ip ? v.ip : "(none)")
              << " ip_only=" << v.ip_only << " prefix=\"" << v.prefix << "\"";
}

inline std::ostream &operator<<(std::ostream &os, const ChecksumVector &v) {
    return os << "keys of lengths " << std::strlen(v.k1) << "/" << std::strlen(v.k2) << "/"
              << std::strlen(v.k3);
}

} // namespace cloak_test

#endif /* CLOAK_TESTS_KNOWN_ANSWERS_H */
