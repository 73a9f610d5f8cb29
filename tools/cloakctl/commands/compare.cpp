/*
 * compare.cpp - `cloakctl compare CONFIG...`: whether the servers whose
 * configurations these are cloak alike. Each configuration is loaded in
 * turn, as the daemon would, and what decides a cloak is printed for each:
 * the key checksum (never a key), the cloak method and the cloak prefix.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cloak_settings.h"
#include "command_args.h"
#include "commands.h"
#include "json_output.h"
#include "output.h"
#include "quoted_text.h"
#include "report_json.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "compare";
constexpr const char *kHelp =
    "usage: cloakctl [-m MODULE]... [--strict] compare [--json] CONFIG...\n"
    "\n"
    "Loads each CONFIG in turn, with the files it includes, as the daemon would,\n"
    "and prints for each one line: its path, key checksum, cloak-method and\n"
    "cloak-prefix. Then either that all cloak alike (exit status 0), or, for\n"
    "each setting that differs, which files have which value (exit status 1).\n"
    "A CONFIG that fails its test is reported and makes the exit status 1; a\n"
    "CONFIG that cannot be read makes it 2. The keys are never shown.\n"
    "\n"
    "options:\n"
    "  --json   print one JSON document instead: {\"configurations\": [{\"file\",\n"
    "           \"loaded\", \"key_checksum\", \"cloak_method\", \"cloak_prefix\",\n"
    "           \"reports\": [{\"severity\", \"file\", \"line\", \"message\",\n"
    "           \"text\"}...]}...], \"alike\", \"differences\": [{\"setting\",\n"
    "           \"values\": [{\"value\", \"files\"}...]}...], \"exit_status\"}; the\n"
    "           reports are in it, not on standard error\n";

struct Settings : CloakSettings {
    std::string path;
};

/* The path shown: one line whatever the file is called. */
std::string shown(const std::string &path) {
    return without_control_bytes(path, false);
}

/* {"setting": name, "values": [{"value": v, "files": [...]}...]}, or null
 * when every configuration has the same value */
nlohmann::json difference_json(const char *name, const std::vector<Settings> &all,
                               std::string Settings::*field) {
    std::map<std::string, std::vector<std::string>> files_of;
    for (const Settings &s : all)
        files_of[s.*field].push_back(s.path);
    if (files_of.size() < 2)
        return nullptr;
    nlohmann::json values = nlohmann::json::array();
    for (const auto &[value, files] : files_of)
        values.push_back({{"value", value}, {"files", files}});
    return {{"setting", name}, {"values", values}};
}

/* "setting differs: value (file, file); value (file)" */
void report_difference(const char *name, const std::vector<Settings> &all,
                       std::string Settings::*field) {
    std::map<std::string, std::vector<std::string>> files_of;
    for (const Settings &s : all)
        files_of[s.*field].push_back(shown(s.path));
    if (files_of.size() < 2)
        return;
    std::string line = std::string(name) + " differs:";
    const char *sep = " ";
    for (const auto &[value, files] : files_of) {
        line += sep + value + " in ";
        for (std::size_t i = 0; i < files.size(); i++)
            line += (i ? ", " : "") + files[i];
        sep = "; ";
    }
    write_output(line + "\n");
}

} // namespace

int cmd_compare(const Options &options, int argc, char **argv) {
    std::vector<const char *> configs;
    bool json = false;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv, {{"--json", nullptr, &json}}, &configs);
    if (scanned != kArgsScanned)
        return scanned;
    if (configs.empty())
        return command_usage_error(kCommand, "needs at least one CONFIG");

    std::vector<Settings> loaded;
    nlohmann::json listed = nlohmann::json::array();
    int worst = EXIT_OK;
    for (const char *path : configs) {
        Options one = options;
        one.config_path = path;
        Session session;
        if (json)
            session.keep_reports();
        const int status = session.start(one);
        if (json)
            listed.push_back({{"file", path}, {"loaded", false}, {"reports", reports_json()}});
        Settings s;
        if (status == EXIT_OK)
            s.CloakSettings::operator=(cloak_settings(session.host()));
        if (status == EXIT_USAGE && minihost::out_of_memory())
            return status;
        if (status != EXIT_OK || s.checksum.empty()) {
            if (status == EXIT_OK)
                std::fputs("cloakctl: no module has installed a checksum callback\n", stderr);
            worst = std::max(worst, status == EXIT_USAGE ? int{EXIT_USAGE} : int{EXIT_CONFIG});
            continue;
        }
        s.path = path;
        if (json) {
            nlohmann::json &entry = listed.back();
            entry["loaded"] = true;
            entry["key_checksum"] = s.checksum;
            entry["cloak_method"] = s.method;
            entry["cloak_prefix"] = iConf.cloak_prefix ? iConf.cloak_prefix : "";
            loaded.push_back(std::move(s));
            continue;
        }
        write_output(shown(s.path) + ": key checksum " + s.checksum + ", cloak-method " + s.method +
                     ", cloak-prefix " + s.prefix + "\n");
        loaded.push_back(std::move(s));
    }

    bool alike = true;
    for (const Settings &s : loaded)
        alike = alike && cloak_alike(s, loaded[0]);
    if (json) {
        nlohmann::json differences = nlohmann::json::array();
        for (const auto &[name, field] : {std::pair{"key checksum", &Settings::checksum},
                                          std::pair{"cloak-method", &Settings::method},
                                          std::pair{"cloak-prefix", &Settings::prefix}})
            if (nlohmann::json d = difference_json(name, loaded, field); !d.is_null())
                differences.push_back(std::move(d));
        if (!alike)
            worst = std::max(worst, int{EXIT_CONFIG});
        write_json_line(
            {{"configurations", listed},
             {"alike", loaded.empty() ? nlohmann::json(nullptr) : nlohmann::json(alike)},
             {"differences", differences},
             {"exit_status", worst}});
        const int written = finish_output();
        return written != EXIT_OK ? written : worst;
    }
    if (alike && !loaded.empty()) {
        if (worst == EXIT_OK)
            write_output(loaded.size() == 1 ? "cloakctl: one configuration, nothing to compare\n"
                                            : "cloakctl: all " + std::to_string(loaded.size()) +
                                                  " configurations cloak alike\n");
        else
            write_output("cloakctl: the configurations that loaded cloak alike\n");
    }
    if (!alike) {
        report_difference("key checksum", loaded, &Settings::checksum);
        report_difference("cloak-method", loaded, &Settings::method);
        report_difference("cloak-prefix", loaded, &Settings::prefix);
        worst = std::max(worst, int{EXIT_CONFIG});
    }
    const int written = finish_output();
    return written != EXIT_OK ? written : worst;
}

} // namespace cloakctl
