/*
 * info.cpp - `cloakctl info`: what an operator compares across
 * servers: each loaded module's descriptor, the cloak method, the prefix
 * and the key checksum. Never a key. Everything comes from the host's
 * record of each module, as the loader found it.
 */
#include <cstdint>
#include <string>

#include "cli/command_args.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "commands.h"

namespace cloakctl {
namespace {

// Starts a session from the configuration and modules, then reads the host's record of them and
// writes it as aligned text lines or, with --json, as one document. Both forms take the same
// values from the same record and differ in how they show an absent one: JSON null, or a text in
// parentheses. The host is read only once the session has started with EXIT_OK, so a failed start
// writes none of these values.
constexpr const char *kCommand = "info";
// This help text spells out the JSON keys, so it has to change together with module_json and the
// object built in cmd_info.
constexpr OptionRow kRows[] = {
    {0, "json", "", Takes::Nothing,
     "print one JSON document instead: {\"modules\": [{\"module\", \"name\", "
     "\"version\", \"description\", \"author\", \"interface\", \"mod_version\", "
     "\"compiler_version\"}...], \"cloak_method\", \"cloak_prefix\", "
     "\"key_checksum\"}, the values of the lines above (null for \"(none)\" and no "
     "method; compiler_version a number)"},
};

} // namespace

const CommandTable kInfoTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"", ""},
    .summary = "the module's descriptor, cloak method, prefix and key checksum",
    .about = "Loads the modules with the configuration and prints, for each module, its\n"
             "path and descriptor (name, version, description, author, module interface\n"
             "tag, Mod_Version, compiler_version), then the cloak method, the cloak\n"
             "prefix and the key checksum: what should agree across the servers of a\n"
             "network. The keys are never shown.\n",
};

namespace {

// The null test comes first because a string must not be built from a null pointer; an empty text
// stays "" and so differs from an absent one.
nlohmann::json text_or_null(const char *text) {
    return text ? nlohmann::json(text) : nlohmann::json(nullptr);
}

// m.header is dereferenced unchecked, so it must not be null. Two similar names are kept apart
// here: h.modversion becomes "interface", m.version becomes "mod_version".
nlohmann::json module_json(const Module &m) {
    const ModuleHeader &h = *m.header;
    return {{"module", module_location(m.path)},
            {"name", text_or_null(h.name)},
            {"version", text_or_null(h.version)},
            {"description", text_or_null(h.description)},
            {"author", text_or_null(h.author)},
            {"interface", text_or_null(h.modversion)},
            {"mod_version", text_or_null(m.version)},
            {"compiler_version",
             m.compiler_version ? nlohmann::json(*m.compiler_version) : nlohmann::json(nullptr)}};
}

/* Values line up one column past the longest name, "compiler_version:". */
constexpr std::size_t kValueColumn = 18;

void field(const char *name, const std::string &value) {
    std::string line = name;
    line += ':';
    // The length is compared before subtracting, as the unsigned difference would wrap for a long
    // name. "name:" has 5 characters and gets 13 spaces, "compiler_version:" has 17 and gets one;
    // a longer name still gets one.
    line.append(line.size() < kValueColumn ? kValueColumn - line.size() : 1, ' ');
    line += value;
    line += '\n';
    write_output(line);
}

std::string text_or_none(const char *text) {
    return text ? text : "(none)";
}

/* The module's encoding: major * 65536 + minor * 256 + patch level. */
std::string compiler_version_text(const int32_t *version) {
    // Null means no version; a version of zero is a value and prints as "0 (0.0.0)".
    if (!version)
        return "(not exported)";
    const int32_t v = *version;
    // For example 852481 gives 13, then 3330 % 256 = 2, then 1: "852481 (13.2.1)".
    return std::to_string(v) + " (" + std::to_string(v / 65536) + "." +
           std::to_string(v / 256 % 256) + "." + std::to_string(v % 256) + ")";
}

// Shows the same fields as module_json, so a field added to one belongs in the other too.
void module_fields(const Module &m) {
    const ModuleHeader &h = *m.header;
    field("module", module_location(m.path));
    field("name", text_or_none(h.name));
    field("version", text_or_none(h.version));
    field("description", text_or_none(h.description));
    field("author", text_or_none(h.author));
    field("interface", text_or_none(h.modversion));
    field("Mod_Version", text_or_none(m.version));
    field("compiler_version", compiler_version_text(m.compiler_version));
}

std::string cloak_method_text(const minihost::Host &host) {
    const char *method = host.cloak_method();
    return method ? method : "(no module exports CLOAK_IP_ONLY)";
}

} // namespace

int cmd_info(const Options &options, const CommandArgs &args) {
    const bool json = args.given("--json");

    Session session;
    if (const int status = session.start(options); status != EXIT_OK)
        return status;
    /* a prefix that holds a key does not pass the test; masked all the same */
    const ReportPrinter &printer = session.printer();
    if (json) {
        nlohmann::json modules = nlohmann::json::array();
        for (const Module *m : session.host().modules())
            modules.push_back(module_json(*m));
        write_json_line({{"modules", modules},
                         {"cloak_method", text_or_null(session.host().cloak_method())},
                         {"cloak_prefix", printer.masked(session.host().cloak_prefix())},
                         {"key_checksum", text_or_null(session.host().key_checksum())}});
        return finish_output();
    }
    // With no modules this prints nothing, and the three lines below still follow.
    for (const Module *m : session.host().modules())
        module_fields(*m);
    field("cloak-method", cloak_method_text(session.host()));
    field("cloak-prefix", printer.masked(session.host().cloak_prefix()));
    field("key checksum", text_or_none(session.host().key_checksum()));
    // The results of the writes above are not checked one by one; a failed write shows in the
    // status returned here.
    return finish_output();
}

} // namespace cloakctl
