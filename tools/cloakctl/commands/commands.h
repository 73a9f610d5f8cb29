/*
 * commands.h - the cloakctl commands. Each takes the global options and what
 * the scan of its option table found after its name, and returns the exit
 * status.
 */
#ifndef CLOAKCTL_COMMANDS_H
#define CLOAKCTL_COMMANDS_H

#include "cli/command_args.h"
#include "cli/option_table.h"
#include "config/session.h"

namespace cloakctl {

int cmd_cloak(const Options &options, const CommandArgs &args);
int cmd_checksum(const Options &options, const CommandArgs &args);
int cmd_configtest(const Options &options, const CommandArgs &args);
int cmd_genkeys(const Options &options, const CommandArgs &args);
int cmd_mask(const Options &options, const CommandArgs &args);
int cmd_info(const Options &options, const CommandArgs &args);
int cmd_redact(const Options &options, const CommandArgs &args);
int cmd_uncloak(const Options &options, const CommandArgs &args);
int cmd_rekey(const Options &options, const CommandArgs &args);
int cmd_compare(const Options &options, const CommandArgs &args);

/* Their option tables, help and summary (option_table.h). */
extern const CommandTable kCloakTable;
extern const CommandTable kChecksumTable;
extern const CommandTable kConfigtestTable;
extern const CommandTable kGenkeysTable;
extern const CommandTable kMaskTable;
extern const CommandTable kInfoTable;
extern const CommandTable kRedactTable;
extern const CommandTable kUncloakTable;
extern const CommandTable kRekeyTable;
extern const CommandTable kCompareTable;

} // namespace cloakctl

#endif /* CLOAKCTL_COMMANDS_H */
