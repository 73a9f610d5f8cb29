/*
 * mask.cpp - `cloakctl mask [--full] CIDR...`: the ban mask that
 * matches the cloaks of every client in an address range, made from the
 * module's own cloak of the range's network address (see cidr.h).
 *
 * Every CIDR is checked before the module is loaded, so a typo anywhere
 * gives a usage error and no half-printed list.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "address/cidr.h"
#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "mask";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... mask [--full] CIDR...\n"
    "\n"
    "Prints, for each address range CIDR (ADDRESS/LENGTH, or an address alone),\n"
    "the host part of a ban mask that matches the cloak of every client whose\n"
    "IP address is in the range, from the module's own cloak of the range's\n"
    "network address (C1, C2, C3 are that cloak's components):\n"
    "\n"
    "  IPv4  /32   the full cloak    /24   *.C2.C3.IP    /16  *.*.C3.IP\n"
    "  IPv6  /128  the full cloak    /112  *:C2:C3:IP    /64  *:*:C3:IP\n"
    "\n"
    "A length in between is widened to the next wider one, with a warning on\n"
    "standard error; one wider than /16 (IPv4) or /64 (IPv6) is refused.\n"
    "\n"
    "In host mode (cloak-method host, the default) a client whose address has\n"
    "a resolved host name gets a host-name cloak, which such a mask does not\n"
    "cover; it covers every client of the range only with cloak-method ip.\n"
    "\n"
    "options:\n"
    "  --full   print the whole ban mask, *!*@MASK\n";

/* The operand is quoted: it is the user's text, and may hold anything. */
void report(const char *operand, const std::string &message) {
    diagnose(kCommand, quoted(operand) + ": " + message);
}

} // namespace

int cmd_mask(const Options &options, int argc, char **argv) {
    bool full = false;
    std::vector<const char *> operands;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv, {{"--full", nullptr, &full}}, &operands);
    if (scanned != kArgsScanned)
        return scanned;
    if (operands.empty())
        return command_usage_error(kCommand, "needs at least one CIDR");

    std::vector<Cidr> ranges(operands.size());
    bool usable = true;
    std::string error;
    for (std::size_t i = 0; i < operands.size(); i++) {
        if (!parse_cidr(operands[i], &ranges[i], &error) ||
            mask_prefix(ranges[i], nullptr, &error) < 0) {
            report(operands[i], error);
            usable = false;
        }
    }
    if (!usable)
        return command_usage_error(kCommand, "no mask printed");

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    for (std::size_t i = 0; i < ranges.size(); i++) {
        const char *address = ranges[i].address.c_str();
        const char *cloak = session.host().cloak(address, address);
        MaskResult result;
        if (!build_mask(ranges[i], cloak ? cloak : "", &result, &error)) {
            finish_output();
            report(operands[i], error);
            return EXIT_CONFIG;
        }
        if (!result.warning.empty())
            report(operands[i], "warning: " + result.warning);
        if (full)
            write_output("*!*@");
        write_output(result.mask);
        if (!write_output("\n"))
            break;
    }
    return finish_output();
}

} // namespace cloakctl
