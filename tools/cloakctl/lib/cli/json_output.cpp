/*
 * json_output.cpp - JSON values written as lines.
 */
#include "cli/json_output.h"

#include <string>

#include "cli/output.h"

namespace cloakctl {

std::string json_line(const nlohmann::json &value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    return text;
}

bool write_json_line(const nlohmann::json &value) {
    return write_output(json_line(value));
}

} // namespace cloakctl
