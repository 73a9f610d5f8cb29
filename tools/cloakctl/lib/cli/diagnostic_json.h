/*
 * diagnostic_json.h - a diagnostic record as --json gives it:
 *
 *   {"severity": "error" | "warning" | "info" | ..., "file": FILE or null,
 *    "line": N or null, "message": TEXT, "text": the lines as printed}
 *
 * "text" is diagnostic_text (diagnostic.h) and "message" the same text
 * after its lead, both made from the record, so the two sinks agree byte
 * for byte.
 */
#ifndef CLOAKCTL_DIAGNOSTIC_JSON_H
#define CLOAKCTL_DIAGNOSTIC_JSON_H

#include <nlohmann/json.hpp>

#include "cli/diagnostic.h"

namespace cloakctl {

nlohmann::json diagnostic_json(const Diagnostic &diagnostic);

} // namespace cloakctl

#endif /* CLOAKCTL_DIAGNOSTIC_JSON_H */
