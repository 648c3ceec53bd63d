/*
 * Splits a Windows-style command line in two passes: first the program name, with quote grouping
 * only, then each further argument under the backslash and quote rules. Leading blanks are
 * skipped, and a blank line gives no arguments at all.
 */
#include "platform/CommandLine.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    size_t i = 0;

    // The program name: quotes group, backslashes are literal.
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    if (i == line.size()) {
        return arguments;
    }
    std::string program;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (IsBlank(c) && !quoted) {
            break;
        } else {
            program.push_back(c);
        }
    }
    arguments.push_back(std::move(program));

    for (;;) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        std::string argument;
        quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // A run of backslashes counts only before a quote: three backslashes and a quote give
            // one backslash and a literal quote, while two give one backslash and the quote
            // toggles quoting.
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument.push_back('"');  // "" inside quotes
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.append(backslashes, '\\');
                // An unquoted blank after backslashes is left for the outer loop, which ends the
                // argument there.
                if (i < line.size() && (quoted || !IsBlank(line[i]))) {
                    argument.push_back(line[i]);
                    ++i;
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}
