/*
 * Checks how LaunchArguments reads the console's command line. A parameterised table runs
 * HandoverToken over sign-in URIs that must yield a token and over near-misses that must yield
 * none. Two plain tests run Parse with a temporary file as its notes stream and compare both the
 * parsed fields and what Parse wrote.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "app/LaunchArguments.h"

namespace {

// One row of the table: the input URI, the token expected from it (nullopt when the URI must be
// rejected), and a label naming the case.
struct UriCase {
    const char* uri;
    std::optional<std::string> token;
    const char* why;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const UriCase& c, std::ostream* os) {
    *os << c.why;
}

// Fixture only carries the UriCase parameter; all cases share one test body.
class HandoverTokenTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(HandoverTokenTest, TakesTheTokenOfASignInUriOnly) {
    EXPECT_EQ(LaunchArguments::HandoverToken(QString::fromUtf8(GetParam().uri)), GetParam().token)
        << GetParam().why;
}

// 45 characters: 26 capitals, 10 digits and 9 lowercase letters. The plain case supplies 50
// characters and is cut to these. The %41 case decodes its 49 characters to 47 bytes ('A' plus
// 46), which are then cut to the same 45.
const std::string k45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";

INSTANTIATE_TEST_SUITE_P(
    Uris, HandoverTokenTest,
    ::testing::Values(
        UriCase{"tandemio://signin?access=T0K-1", "T0K-1", "host form"},
        UriCase{"tandemio:signin?access=T0K-1", "T0K-1", "path form"},
        UriCase{"TANDEMIO://SignIn?access=t", "t", "scheme and host in any case"},
        UriCase{"tandemio:signin?access=A%20B%2BC%26D%3DE", "A B+C&D=E", "percent-decoded"},
        UriCase{"tandemio:signin?access=a+b", "a+b", "a plus stays a plus"},
        UriCase{"tandemio:signin?access=%C3%A9%FF", "\xC3\xA9\xFF", "decoded to bytes, not UTF-8"},
        UriCase{"tandemio://signin?lang=de&access=X&access=Y#top", "X",
                "the first access value, other parameters ignored"},
        UriCase{"tandemio:signin?access=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn", k45,
                "cut to 45 bytes"},
        UriCase{"tandemio:signin?access=%41BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijk", k45,
                "cut after decoding"},
        UriCase{"tandemio:signin?access=", std::nullopt, "empty token"},
        UriCase{"tandemio:signin?token=X", std::nullopt, "no access parameter"},
        UriCase{"tandemio:signin", std::nullopt, "no query"},
        UriCase{"tandemio://other?access=X", std::nullopt, "another target"},
        UriCase{"tandemio://signin/more?access=X", std::nullopt, "a path after the target"},
        UriCase{"tandemio:///signin?access=X", std::nullopt, "empty host"},
        UriCase{"tandemio://user@signin?access=X", std::nullopt, "user information"},
        UriCase{"tandemio://signin:8080?access=X", std::nullopt, "a port"},
        UriCase{"tandemio:signin?access=%ZZ", std::nullopt, "broken percent-encoding"},
        UriCase{"https://signin?access=X", std::nullopt, "another scheme"},
        UriCase{"signin?access=X", std::nullopt, "no scheme"}, UriCase{"", std::nullopt, "empty"}),
    [](const auto& c) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the label becomes '_', e.g. "host form" becomes host_form.
        std::string name;
        for (const char ch : std::string(c.param.why)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        }
        return name;
    });

// What Parse wrote on its notes stream.
std::string ParseNotes(const QStringList& arguments, LaunchArguments& parsed) {
    // A temporary file collects what Parse writes, and is rewound and read back byte by byte. It
    // is removed when closed.
    std::FILE* notes = std::tmpfile();
    parsed = LaunchArguments::Parse(arguments, notes);
    std::rewind(notes);
    std::string text;
    for (int c = std::fgetc(notes); c != EOF; c = std::fgetc(notes)) {
        text += static_cast<char>(c);
    }
    static_cast<void>(std::fclose(notes));
    return text;
}

// Only the first handover URI is taken, and a repeated --verbose still sets Verbose. The misspelt
// flag, the second URI and the two-line argument are all quoted in a single note, with the newline
// shown as '?'.
TEST(LaunchArgumentsTest, TakesTheFirstHandoverUriAndVerboseAndNotesEverythingElseInOneLine) {
    LaunchArguments parsed;
    const std::string notes =
        ParseNotes({QStringLiteral("--verbos"), QStringLiteral("tandemio:signin?access=ONE"),
                    QStringLiteral("--verbose"), QStringLiteral("tandemio:signin?access=TWO"),
                    QStringLiteral("two\nlines")},
                   parsed);
    EXPECT_EQ(parsed.Uri(), QStringLiteral("tandemio:signin?access=ONE"));
    EXPECT_EQ(parsed.Token(), std::optional<std::string>("ONE"));
    EXPECT_TRUE(parsed.Verbose());
    EXPECT_EQ(notes,
              "tandemio-console: ignoring \"--verbos\" \"tandemio:signin?access=TWO\" "
              "\"two?lines\" (the console takes only --verbose and a tandemio:signin?access= "
              "URI)\n");
}

// Parsing no arguments, or a valid sign-in URI alone, writes nothing to the notes stream.
TEST(LaunchArgumentsTest, NothingToNoteWithoutArgumentsOrWithAUriAlone) {
    LaunchArguments parsed;
    EXPECT_EQ(ParseNotes({}, parsed), "");
    EXPECT_FALSE(parsed.Token().has_value());
    EXPECT_FALSE(parsed.Verbose());
    EXPECT_TRUE(parsed.Uri().isEmpty());
    EXPECT_EQ(ParseNotes({QStringLiteral("tandemio://signin?access=X")}, parsed), "");
    EXPECT_EQ(parsed.Token(), std::optional<std::string>("X"));
}

}  // namespace
