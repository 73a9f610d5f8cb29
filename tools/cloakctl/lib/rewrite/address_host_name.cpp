/*
 * address_host_name.cpp - the host-name rule of address_host_name.h.
 */
#include "rewrite/address_host_name.h"

namespace cloakctl {
namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* What a byte is to a host name: a digit, a letter, '.' or '-' (0), or
 * a byte no name that carries an address holds. */
constexpr unsigned char kDigit = 1, kLetter = 2, kOther = 4;

struct NameBytes {
    unsigned char of[256];
    constexpr NameBytes() : of() {
        for (unsigned c = 0; c < 256; c++) {
            const char b = static_cast<char>(c);
            of[c] = is_digit(b)            ? kDigit
                    : is_letter(b)         ? kLetter
                    : b == '.' || b == '-' ? 0
                                           : kOther;
        }
    }
};
constexpr NameBytes kNameBytes;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size())
        return false;
    const std::string_view end = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); i++)
        if (lower(end[i]) != tail[i])
            return false;
    return true;
}

/*
 * The end of the last run of four numbers in name (split at '.' and
 * '-') joined all by '.' or all by '-', or npos: "6.1.0-18-amd64", a
 * version, mixes the two. dash_only: only runs joined by '-' count.
 */
std::size_t last_address_run(std::string_view name, bool dash_only) {
    std::size_t found = std::string_view::npos;
    std::size_t run = 0; /* numbers in the run so far */
    char run_join = 0;   /* the join between the run's numbers */
    char join = 0;       /* the byte before the current token */
    /* the current token, read as it goes: its length, its value while it
     * is short, and whether it is digits only */
    std::size_t length = 0;
    unsigned value = 0;
    bool digits = true;
    for (std::size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && name[i] != '.' && name[i] != '-') {
            digits = digits && is_digit(name[i]);
            if (++length <= 3 && digits)
                value = value * 10 + static_cast<unsigned>(name[i] - '0');
            continue;
        }
        const bool octet = digits && length >= 1 && length <= 3 && value <= 255;
        length = 0;
        value = 0;
        digits = true;
        if (!octet) {
            run = 0;
        } else if (run == 0) {
            run = 1;
        } else if (run == 1 || join != run_join) {
            /* a new join starts a new run at the number before */
            run = 2;
            run_join = join;
        } else {
            run++;
        }
        if (octet && run >= 4 && (!dash_only || run_join == '-'))
            found = i;
        if (i < name.size())
            join = name[i];
    }
    return found;
}

bool is_reverse_name(std::string_view name) {
    return (ends_with_ignoring_case(name, ".in-addr.arpa") && name.size() > 13) ||
           (ends_with_ignoring_case(name, ".ip6.arpa") && name.size() > 9);
}

} // namespace

bool carries_address(std::string_view name) {
    if (name.empty() || name[0] == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos)
        return false;
    /* summed, not branched on: letters and digits alternate in no
     * order a predictor learns */
    unsigned kinds = 0;
    std::size_t digits = 0;
    for (const char c : name) {
        const unsigned k = kNameBytes.of[static_cast<unsigned char>(c)];
        kinds |= k;
        digits += k & kDigit;
    }
    if (kinds & kOther)
        return false;
    const bool letter = kinds & kLetter;
    if (letter && is_reverse_name(name))
        return true;
    if (digits < 4)
        return false;
    return last_address_run(name, !letter) != std::string_view::npos;
}

std::string without_address_labels(std::string_view cloak, std::string_view prefix) {
    if (cloak.size() <= prefix.size() + 1 || cloak.substr(0, prefix.size()) != prefix ||
        cloak[prefix.size()] != '-')
        return std::string(cloak);
    const std::size_t dot = cloak.find('.', prefix.size() + 1);
    if (dot == std::string_view::npos)
        return std::string(cloak);
    const std::string_view head = cloak.substr(0, dot);
    std::string_view tail = cloak.substr(dot + 1);
    if (ends_with_ignoring_case(tail, "ip6.arpa")) {
        tail = tail.substr(tail.size() - 8);
    } else {
        const std::size_t end = last_address_run(tail, false);
        if (end == std::string_view::npos)
            return std::string(cloak);
        const std::size_t next = tail.find('.', end);
        tail = next == std::string_view::npos ? std::string_view() : tail.substr(next + 1);
    }
    std::string out(head);
    if (!tail.empty()) {
        out += '.';
        out += tail;
    }
    return out;
}

} // namespace cloakctl
