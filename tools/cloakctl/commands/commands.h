/*
 * commands.h - the cloakctl commands. Each takes the global options and the
 * arguments after its name and returns the exit status.
 */
#ifndef CLOAKCTL_COMMANDS_H
#define CLOAKCTL_COMMANDS_H

#include "config/session.h"

namespace cloakctl {

int cmd_cloak(const Options &options, int argc, char **argv);
int cmd_checksum(const Options &options, int argc, char **argv);
int cmd_configtest(const Options &options, int argc, char **argv);
int cmd_genkeys(const Options &options, int argc, char **argv);
int cmd_mask(const Options &options, int argc, char **argv);
int cmd_info(const Options &options, int argc, char **argv);
int cmd_redact(const Options &options, int argc, char **argv);
int cmd_uncloak(const Options &options, int argc, char **argv);
int cmd_rekey(const Options &options, int argc, char **argv);
int cmd_compare(const Options &options, int argc, char **argv);

} // namespace cloakctl

#endif /* CLOAKCTL_COMMANDS_H */
