/*
 * json_output.h - --json: machine-readable results on standard output,
 * written by a JSON library rather than by hand, so that every text is
 * escaped alike. A byte sequence that is not UTF-8 (a file name in another
 * encoding) is written as U+FFFD, since JSON texts are Unicode.
 */
#ifndef CLOAKCTL_JSON_OUTPUT_H
#define CLOAKCTL_JSON_OUTPUT_H

#include <string>

#include <nlohmann/json.hpp>

namespace cloakctl {

/* value as one line of JSON, its line feed included: what write_json_line
 * writes, for output built up before it is written (a chunk's lines). */
std::string json_line(const nlohmann::json &value);

/* One JSON value on one line of standard output; false once a write to
 * standard output has failed (output.h). */
bool write_json_line(const nlohmann::json &value);

} // namespace cloakctl

#endif /* CLOAKCTL_JSON_OUTPUT_H */
