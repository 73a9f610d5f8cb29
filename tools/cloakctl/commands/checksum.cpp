/*
 * checksum.cpp - `cloakctl checksum`: the key checksum text the daemon
 * fetches from the cloaking module. Servers whose checksums agree use the
 * same keys, without anyone having to compare the keys themselves, as long
 * as no key contains the ':' that joins them.
 */
#include <cstdio>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "commands.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "checksum";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... checksum [--json]\n"
    "\n"
    "Prints the key checksum of the configuration's set::cloak-keys, as the\n"
    "daemon fetches it from the cloaking module. Servers that print different\n"
    "checksums use different keys; servers that print the same checksum use the\n"
    "same three keys in the same order, unless a key contains ':'. The checksum\n"
    "is made of the keys joined with ':', so keys containing ':' can share a\n"
    "checksum and still cloak differently (configtest warns about such a key).\n"
    "The keys themselves are never shown.\n"
    "\n"
    "options:\n"
    "  --json   print {\"key_checksum\": CHECKSUM} instead\n";

} // namespace

int cmd_checksum(const Options &options, int argc, char **argv) {
    bool json = false;
    std::vector<const char *> operands;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv, {{"--json", nullptr, &json}}, &operands);
    if (scanned != kArgsScanned)
        return scanned;
    if (!operands.empty())
        return command_usage_error(kCommand, "takes no arguments");

    Session session;
    if (const int status = session.start(options); status != EXIT_OK)
        return status;
    const char *checksum = session.host().key_checksum();
    if (!checksum) {
        diagnose("no module has installed a checksum callback");
        return EXIT_CONFIG;
    }
    if (json) {
        write_json_line({{"key_checksum", checksum}});
        return finish_output();
    }
    write_output(checksum);
    write_output("\n");
    return finish_output();
}

} // namespace cloakctl
