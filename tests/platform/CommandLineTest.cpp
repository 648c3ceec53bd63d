/*
 * Checks SplitWindowsCommandLine against a table of input lines and the argument vectors they must
 * split into; each case carries a label that is streamed into the failure message.
 */
#include <gtest/gtest.h>

#include "platform/CommandLine.h"

namespace {

struct SplitCase {
    const char* what;
    const char* line;
    std::vector<std::string> expected;
};

// Backslashes count only before a quote: two then a quote give one backslash and toggle quoting,
// and three give one backslash and a literal quote. Runs of backslashes anywhere else, including
// in the program name, stay as written.
const SplitCase kCases[] = {
    {"empty line", "", {}},
    {"blanks only", "  \t ", {}},
    {"program and plain arguments", "viewer.exe a b", {"viewer.exe", "a", "b"}},
    {"quoted program with a blank", "\"My Viewer.exe\" x", {"My Viewer.exe", "x"}},
    {"program keeps backslashes", "C:\\dir\\v.exe a", {"C:\\dir\\v.exe", "a"}},
    {"runs of blanks and tabs", "v  a\t\tb ", {"v", "a", "b"}},
    {"quoted argument", "v \"a b\" c", {"v", "a b", "c"}},
    {"quotes inside a word", "v a\"b c\"d", {"v", "ab cd"}},
    {"escaped quote", "v a\\\"b", {"v", "a\"b"}},
    {"two backslashes then quote", "v \"a\\\\\" b", {"v", "a\\", "b"}},
    {"three backslashes then quote", "v a\\\\\\\"b", {"v", "a\\\"b"}},
    {"backslashes not before a quote", "v a\\\\b", {"v", "a\\\\b"}},
    {"doubled quote inside quotes", "v \"a\"\"b\"", {"v", "a\"b"}},
    {"empty quoted argument", "v \"\" x", {"v", "", "x"}},
    {"unterminated quote runs to the end", "v \"a b", {"v", "a b"}},
    {"shell characters stay text", "v $(rm) `x` ;|&", {"v", "$(rm)", "`x`", ";|&"}},
    {"viewer line with arguments", "\"VelmorViewer.exe\" ABC", {"VelmorViewer.exe", "ABC"}},
};

TEST(CommandLineTest, SplitsByWindowsRules) {
    for (const auto& testCase : kCases) {
        // EXPECT rather than ASSERT keeps the loop going, so every failing case is reported.
        EXPECT_EQ(SplitWindowsCommandLine(testCase.line), testCase.expected) << testCase.what;
    }
}

}  // namespace
