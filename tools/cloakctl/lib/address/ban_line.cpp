/*
 * ban_line.cpp - cutting ban list lines.
 */
#include "ban_line.h"

namespace cloakctl {
namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool is_blank(std::string_view text) {
    for (const char c : text)
        if (!is_space(c))
            return false;
    return true;
}

BanLine split_ban_line(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && is_space(line[start]))
        start++;
    std::size_t end = start;
    while (end < line.size() && !is_space(line[end]))
        end++;
    const std::string_view mask = line.substr(start, end - start);
    const std::size_t at = mask.rfind('@');
    const std::size_t host = at == std::string_view::npos ? 0 : at + 1;
    return BanLine{line.substr(0, start), mask.substr(0, host), mask.substr(host),
                   line.substr(end)};
}

} // namespace cloakctl
