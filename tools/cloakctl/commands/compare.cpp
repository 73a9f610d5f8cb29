/*
 * compare.cpp - `cloakctl compare CONFIG...`: whether the servers whose
 * configurations these are cloak alike. Each configuration is loaded in
 * turn, as the daemon would, and what decides a cloak is printed for each:
 * the key checksum (never a key), the cloak method and the cloak prefix.
 * The exit status is diff's: 0 alike, 1 different, 2 trouble, so that a
 * script can tell a difference from a configuration that did not load.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"
#include "config/cloak_settings.h"
#include "config/report_json.h"

namespace cloakctl {
namespace {

// Starts a fresh session for each CONFIG, copies out the values that decide a cloak, and compares
// the copies after the sessions are gone. A CONFIG that fails sets a trouble flag and is skipped,
// so the others are still compared. Text output gets one line per CONFIG inside the loop and the
// conclusion after it, while JSON gathers everything and is written once at the end. Both forms
// group the paths by value to show a difference, and in both a failed output replaces the
// diff-style status.
constexpr const char *kCommand = "compare";

/* diff's exit statuses, not cloakctl's usual ones */
constexpr int kAlike = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;
constexpr OptionRow kRows[] = {
    {0, "json", "", Takes::Nothing,
     "print one JSON document instead: {\"configurations\": [{\"file\", \"loaded\", "
     "\"key_checksum\", \"cloak_method\", \"cloak_prefix\", \"reports\": [{\"severity\", "
     "\"file\", \"line\", \"message\", \"text\"}...]}...], \"alike\", \"differences\": "
     "[{\"setting\", \"values\": [{\"value\", \"files\"}...]}...], \"exit_status\"}; a "
     "setting is named as its field (key_checksum, cloak_method, cloak_prefix) or "
     "cloak_keys, its values as they are, unquoted; the reports are in it, not on "
     "standard error"},
};

} // namespace

const CommandTable kCompareTable = {
    .name = kCommand,
    .globals = "[-m MODULE]... [--strict]",
    .rows = kRows,
    .operands = {"CONFIG...", ""},
    .summary = "whether configurations cloak alike, and which settings differ",
    .about = "Loads each CONFIG in turn, with the files it includes, as the daemon would,\n"
             "and prints for each one line: its path, key checksum, cloak-method and\n"
             "cloak-prefix. Then either that all cloak alike, or, for each setting that\n"
             "differs, which files have which value. The keys are never shown, but\n"
             "they are compared themselves: keys that differ under one key checksum are\n"
             "named \"key set N\" (setting cloak-keys).\n"
             "\n"
             "exit status, as diff(1) has it:\n"
             "  0  all configurations cloak alike\n"
             "  1  they differ\n"
             "  2  trouble: a CONFIG refused by its test, or one that cannot be read\n"
             "     (the others are still compared)\n",
};

namespace {

struct Settings : CloakSettings {
    std::string path;         /* as given, any key in it masked */
    std::string plain_prefix; /* the prefix unquoted, masked, for --json */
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
        /* a method no module exports: null, as info and the entries have it */
        values.push_back(
            {{"value", field == &Settings::method && value == "(none)" ? nlohmann::json(nullptr)
                                                                       : nlohmann::json(value)},
             {"files", files}});
    return {{"setting", name}, {"values", values}};
}

/* Configurations whose keys differ under one key checksum (keys holding
 * ':'), each with the number of its key set in the order met: "key set N"
 * stands for the keys, which are never shown. Empty when every checksum
 * has one key set. */
std::vector<std::pair<std::string, std::vector<std::string>>>
keys_under_one_checksum(const std::vector<Settings> &all) {
    bool shared = false;
    for (std::size_t i = 0; i < all.size(); i++)
        for (std::size_t j = i + 1; j < all.size(); j++)
            shared = shared || (all[i].checksum == all[j].checksum && !same_keys(all[i], all[j]));
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
    if (!shared)
        return sets;
    std::vector<const Settings *> firsts;
    for (const Settings &s : all) {
        std::size_t n = 0;
        while (n < firsts.size() && !same_keys(*firsts[n], s))
            n++;
        if (n == firsts.size()) {
            firsts.push_back(&s);
            sets.push_back({"key set " + std::to_string(n + 1), {}});
        }
        sets[n].second.push_back(s.path);
    }
    return sets;
}

/* "HEAD value in file, file; value in file" */
template <typename Values> void report_values(std::string line, const Values &files_of) {
    const char *sep = " ";
    for (const auto &[value, files] : files_of) {
        line += sep + value + " in ";
        for (std::size_t i = 0; i < files.size(); i++)
            line += (i ? ", " : "") + shown(files[i]);
        sep = "; ";
    }
    write_output(line + "\n");
}

/* "setting differs: value in file, file; value in file" */
void report_difference(const char *name, const std::vector<Settings> &all,
                       std::string Settings::*field) {
    std::map<std::string, std::vector<std::string>> files_of;
    for (const Settings &s : all)
        files_of[s.*field].push_back(s.path);
    if (files_of.size() < 2)
        return;
    report_values(std::string(name) + " differs:", files_of);
}

constexpr const char *kKeysSetting = "cloak-keys";

} // namespace

int cmd_compare(const Options &options, const CommandArgs &args) {
    const std::vector<const char *> &configs = args.operands();
    const bool json = args.given("--json");
    if (configs.empty())
        return command_usage_error(kCommand, "needs at least one CONFIG");

    std::vector<Settings> loaded;
    nlohmann::json listed = nlohmann::json::array();
    bool trouble = false;
    for (const char *path : configs) {
        Options one = options;
        one.config_path = path;
        Session session;
        if (json)
            session.keep_reports();
        const int status = session.start(one);
        const ReportPrinter &printer = session.printer();
        if (json)
            listed.push_back({{"file", printer.masked(path)},
                              {"loaded", false},
                              {"reports", reports_json(printer)}});
        Settings s;
        if (status == EXIT_OK)
            s.CloakSettings::operator=(cloak_settings(session.host(), session.config()));
        if (status == EXIT_USAGE && minihost::out_of_memory())
            return status;
        if (status != EXIT_OK || s.checksum.empty()) {
            if (status == EXIT_OK)
                diagnose(kCommand, "no module has installed a checksum callback");
            trouble = true;
            continue;
        }
        s.path = printer.masked(path);
        /* a prefix that holds a key does not pass the test; masked all the same */
        s.prefix = printer.masked(s.prefix);
        s.plain_prefix = printer.masked(session.host().cloak_prefix());
        if (json) {
            nlohmann::json &entry = listed.back();
            entry["loaded"] = true;
            entry["key_checksum"] = s.checksum;
            const char *method = session.host().cloak_method();
            entry["cloak_method"] = method ? nlohmann::json(method) : nlohmann::json(nullptr);
            entry["cloak_prefix"] = s.plain_prefix;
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
        using Field = std::string Settings::*;
        for (const auto &[name, field] :
             {std::pair<const char *, Field>{"key_checksum", &Settings::checksum},
              std::pair<const char *, Field>{"cloak_method", &Settings::method},
              std::pair<const char *, Field>{"cloak_prefix", &Settings::plain_prefix}})
            if (nlohmann::json d = difference_json(name, loaded, field); !d.is_null())
                differences.push_back(std::move(d));
        if (const auto sets = keys_under_one_checksum(loaded); !sets.empty()) {
            nlohmann::json values = nlohmann::json::array();
            for (const auto &[value, files] : sets)
                values.push_back({{"value", value}, {"files", files}});
            differences.push_back({{"setting", "cloak_keys"}, {"values", values}});
        }
        const int status = trouble ? kTrouble : alike ? kAlike : kDiffer;
        write_json_line(
            {{"configurations", listed},
             {"alike", loaded.empty() ? nlohmann::json(nullptr) : nlohmann::json(alike)},
             {"differences", differences},
             {"exit_status", status}});
        const int written = finish_output();
        return written != EXIT_OK ? written : status;
    }
    if (alike && !loaded.empty()) {
        if (!trouble)
            write_output(loaded.size() == 1 ? "cloakctl: one configuration, nothing to compare\n"
                                            : "cloakctl: all " + std::to_string(loaded.size()) +
                                                  " configurations cloak alike\n");
        else
            write_output("cloakctl: the configurations that loaded cloak alike\n");
    }
    if (!alike) {
        report_difference("key checksum", loaded, &Settings::checksum);
        if (const auto sets = keys_under_one_checksum(loaded); !sets.empty())
            report_values(std::string(kKeysSetting) + " differ under one key checksum:", sets);
        report_difference("cloak-method", loaded, &Settings::method);
        report_difference("cloak-prefix", loaded, &Settings::prefix);
    }
    const int written = finish_output();
    if (written != EXIT_OK)
        return written;
    return trouble ? kTrouble : alike ? kAlike : kDiffer;
}

} // namespace cloakctl
