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
constexpr OptionRow kRows[] = {
    {0, "json", "", Takes::Nothing, "print {\"key_checksum\": CHECKSUM} instead"},
};

} // namespace

const CommandTable kChecksumTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"", ""},
    .summary = "the key checksum, to compare servers without showing keys",
    .about = "Prints the key checksum of the configuration's set::cloak-keys, as the\n"
             "daemon fetches it from the cloaking module. Servers that print different\n"
             "checksums use different keys; servers that print the same checksum use the\n"
             "same three keys in the same order, unless a key contains ':'. The checksum\n"
             "is made of the keys joined with ':', so keys containing ':' can share a\n"
             "checksum and still cloak differently (configtest warns about such a key).\n"
             "The keys themselves are never shown.\n",
};

namespace {} // namespace

int cmd_checksum(const Options &options, const CommandArgs &args) {
    const bool json = args.given("--json");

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
