/*
 * diagnostic_json.cpp - the JSON printer of diagnostic records.
 */
#include "cli/diagnostic_json.h"

namespace cloakctl {

nlohmann::json diagnostic_json(const Diagnostic &d) {
    nlohmann::json out = {{"severity", severity_name(d.severity)}};
    out["file"] = d.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.file);
    out["line"] = d.line > 0 ? nlohmann::json(d.line) : nlohmann::json(nullptr);
    out["message"] = diagnostic_message(d);
    out["text"] = diagnostic_text(d);
    return out;
}

} // namespace cloakctl
