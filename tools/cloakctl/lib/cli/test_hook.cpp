/*
 * test_hook.cpp - $CLOAKCTL_TEST_HOOK read at each named step.
 */
#include "cli/test_hook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace cloakctl {

// Walks the pairs from left to right and acts on those whose step is exactly this one. A signal or
// stop is raised and the walk goes on, so one step may have several actions; "fail" ends it at
// once.
bool test_hook(const char *step) {
    const char *hook = std::getenv("CLOAKCTL_TEST_HOOK");
    if (!hook || !*hook)
        return false;
    std::string_view rest(hook);
    const std::string_view name(step);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos || pair.substr(0, colon) != name)
            continue;
        const std::string_view action = pair.substr(colon + 1);
        if (action == "fail")
            return true;
        if (action == "stop") {
            std::raise(SIGSTOP);
            continue;
        }
        int sig = action.empty() ? -1 : 0;
        // "15" gives 1, then 15. A non-digit makes it -1 for good, and the bound of 1000 stops
        // growth at 9999, so nothing overflows.
        for (const char ch : action)
            if (sig >= 0)
                sig = ch >= '0' && ch <= '9' && sig < 1000 ? sig * 10 + (ch - '0') : -1;
        if (sig > 0)
            std::raise(sig);
    }
    return false;
}

} // namespace cloakctl
