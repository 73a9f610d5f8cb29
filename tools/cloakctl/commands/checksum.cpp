/*
 * checksum.cpp - `cloakctl checksum`: the key checksum text the daemon
 * fetches from the cloaking module. Servers whose checksums agree use the
 * same keys, without anyone having to compare the keys themselves, as long
 * as no key contains the ':' that joins them.
 */
#include <cstdio>

#include "command_args.h"
#include "commands.h"
#include "diagnostic.h"
#include "output.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "checksum";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... checksum\n"
    "\n"
    "Prints the key checksum of the configuration's set::cloak-keys, as the\n"
    "daemon fetches it from the cloaking module. Servers that print different\n"
    "checksums use different keys; servers that print the same checksum use the\n"
    "same three keys in the same order, unless a key contains ':'. The checksum\n"
    "is made of the keys joined with ':', so keys containing ':' can share a\n"
    "checksum and still cloak differently (configtest warns about such a key).\n"
    "The keys themselves are never shown.\n";

} // namespace

int cmd_checksum(const Options &options, int argc, char **argv) {
    if (const int scanned = scan_no_args(kCommand, kHelp, argc, argv); scanned != kArgsScanned)
        return scanned;

    Session session;
    if (const int status = session.start(options); status != EXIT_OK)
        return status;
    const char *checksum = session.host().key_checksum();
    if (!checksum) {
        diagnose("no module has installed a checksum callback");
        return EXIT_CONFIG;
    }
    write_output(checksum);
    write_output("\n");
    return finish_output();
}

} // namespace cloakctl
