/*
 * standard_input.cpp - the operands or standard input, and what keeps a
 * command from reading them.
 */
#include "input/standard_input.h"

#include <unistd.h>

#include <utility>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "input/input_is_output.h"

namespace cloakctl {

int line_buffered_input(const char *command, bool line_buffered,
                        const std::vector<const char *> &texts) {
    if (line_buffered && !texts.empty())
        return command_usage_error(command, "--line-buffered answers lines of standard input: "
                                            "it takes no TEXT");
    if (line_buffered && input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

int unread_stream_line(StreamLines::Next what, std::size_t line, const std::string &error) {
    if (what == StreamLines::Next::TooLong)
        diagnose("line " + std::to_string(line) + ": longer than " +
                 std::to_string(kMaxStreamLine >> 20) +
                 " MiB: --line-buffered answers shorter lines; without it lines of any length "
                 "are read");
    else
        diagnose("standard input: " + error);
    return EXIT_USAGE;
}

int open_search_input(const std::vector<const char *> &texts, TwoPassInput *in) {
    if (!texts.empty()) {
        std::string text;
        for (const char *t : texts)
            text.append(t).push_back('\n');
        in->open_text(std::move(text));
        return EXIT_OK;
    }
    std::string error;
    if (input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }
    if (!in->open_fd(STDIN_FILENO, &error)) {
        diagnose("standard input: " + error);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace cloakctl
