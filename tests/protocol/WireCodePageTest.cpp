/*
 * Checks WireCodePage, which converts between UTF-8 strings and a single-byte code page chosen by
 * name, WINDOWS-1252 by default. Encode yields no value when any character has no byte in the code
 * page. ToWire writes '?' in that character's place, and WireLength counts the bytes ToWire gives.
 * FromWire reads every byte back as one character. Named takes only single-byte code pages that
 * keep ASCII, and FromRegistry reads the name from a registry value, falling back to the default
 * and describing the problem when that fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "protocol/WireCodePage.h"
#include "support/ScratchFolder.h"

namespace {

// Each row pins the code-page bytes of a text, both ways.
struct Conversion {
    const char* codePage;
    std::string text;  // UTF-8
    std::string bytes;
};

TEST(WireCodePageTest, TextsConvertToTheirCodePageBytesAndBack) {
    const Conversion cases[] = {
        {"WINDOWS-1252", "Jürgen Müller", "J\xFCrgen M\xFCller"},
        {"WINDOWS-1252", "K\xC3\xA9", "K\xE9"},  // "Ké"
        {"WINDOWS-1252", "€ Œ ÿ", "\x80 \x8C \xFF"},
        {"WINDOWS-1252", "plain ASCII ~", "plain ASCII ~"},
        {"CP1251", "Жанна", "\xC6\xE0\xED\xED\xE0"},
        {"ISO-8859-15", "€", "\xA4"},
    };
    // Each row checks all four conversions. The ASSERT ends the test when a name is refused,
    // before the empty optional would be used.
    for (const auto& c : cases) {
        const auto codePage = WireCodePage::Named(c.codePage);
        ASSERT_TRUE(codePage.has_value()) << c.codePage;
        EXPECT_EQ(codePage->Encode(c.text), c.bytes) << c.codePage << " " << c.text;
        EXPECT_EQ(codePage->ToWire(c.text), c.bytes) << c.codePage << " " << c.text;
        EXPECT_EQ(codePage->FromWire(c.bytes), c.text) << c.codePage << " " << c.text;
        EXPECT_EQ(codePage->WireLength(c.text), c.bytes.size()) << c.codePage << " " << c.text;
    }
    EXPECT_EQ(WireCodePage().Name(), "WINDOWS-1252");
    EXPECT_EQ(WireCodePage().Encode("Jürgen"), "J\xFCrgen");
}

TEST(WireCodePageTest, EveryByteReadsAsACharacterThatWritesBackAsThatByte) {
    // Windows-1252 leaves five bytes undefined; they read as the control
    // characters of their own value, as the relay's bytes must come back.
    const WireCodePage codePage;
    // Each undefined byte reads as a two-byte UTF-8 control character.
    EXPECT_EQ(codePage.FromWire("\x81\x8D\x8F\x90\x9D"),
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    // Reading all 256 byte values and writing them back must give the same bytes, so no byte is
    // lost or merged with another.
    EXPECT_EQ(codePage.Encode(codePage.FromWire(all)), all);
    // The length constructor keeps the embedded zero byte, which must pass through FromWire
    // unchanged.
    EXPECT_EQ(codePage.FromWire(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(WireCodePageTest, CharactersOutsideTheCodePageAreRefused) {
    const WireCodePage codePage;
    const struct {
        std::string text;
        std::string refused;
    } cases[] = {
        {"Ω", "Ω"},
        {"ab😀c", "😀"},
        {"e\xCC\x81", "\xCC\x81"},  // a combining accent: only precomposed é is in the code page
        {"x\xC3(", "\xC3("},        // not UTF-8
        {"Жанна", "Ж"},
    };
    for (const auto& c : cases) {
        // FirstRefused returns the refused part each row names: the character itself, or the bytes
        // starting at the first one that is not valid UTF-8.
        EXPECT_EQ(codePage.FirstRefused(c.text), c.refused) << c.text;
        EXPECT_FALSE(codePage.CanCarry(c.text)) << c.text;
        EXPECT_FALSE(codePage.Encode(c.text).has_value()) << c.text;
    }
    EXPECT_TRUE(codePage.CanCarry("Jürgen Müller €"));
    // ToWire replaces the refused character with a single '?' byte, so the wire length is 3.
    EXPECT_EQ(codePage.ToWire("aΩb"), "a?b");
    EXPECT_EQ(codePage.WireLength("aΩb"), 3U);
}

TEST(WireCodePageTest, OnlySingleByteCodePagesThatKeepAsciiAreTaken) {
    // Multibyte, non-ASCII-compatible, unknown and empty names are all refused.
    for (const char* name :
         {"UTF-8", "UTF-16", "SHIFT_JIS", "EBCDIC-US", "NO-SUCH-CODE-PAGE", ""}) {
        EXPECT_FALSE(WireCodePage::Named(name).has_value()) << name;
    }
    // Names are matched regardless of case, as "cp1252" shows.
    for (const char* name : {"CP1250", "CP1251", "KOI8-R", "ISO-8859-1", "cp1252"}) {
        EXPECT_TRUE(WireCodePage::Named(name).has_value()) << name;
    }
}

TEST(WireCodePageTest, TheRegistryNamesTheCodePage) {
    const ScratchFolder folder;
    Registry registry(folder.Path() / "registry.sqlite");
    const std::string key = "Software\\Velmor\\Tandemio";
    std::string problem;
    // With no key written yet, the default is used and no problem is reported.
    EXPECT_EQ(WireCodePage::FromRegistry(registry, key, &problem).Name(), "WINDOWS-1252");
    EXPECT_TRUE(problem.empty());

    RegistryKey written;
    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, key, written), REGISTRY_OK);
    const struct {
        const char* value;  // null: a number instead of a text
        const char* expected;
        bool reported;
    } cases[] = {
        {"CP1251", "CP1251", false},
        {"UTF-8", "WINDOWS-1252", true},
        {"no such code page", "WINDOWS-1252", true},
        {nullptr, "WINDOWS-1252", true},
    };
    // Every row writes the same value name, so each row replaces the one before. The last row
    // writes a DWORD, and a number is not taken as a name.
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            written.SetString(WireCodePage::kRegistryValue, c.value);
        } else {
            written.SetDword(WireCodePage::kRegistryValue, 1251);
        }
        // problem is cleared so each row sees only what its own call reported.
        problem.clear();
        EXPECT_EQ(WireCodePage::FromRegistry(registry, key, &problem).Name(), c.expected)
            << (c.value != nullptr ? c.value : "number");
        EXPECT_EQ(!problem.empty(), c.reported) << (c.value != nullptr ? c.value : "number");
    }
}

}  // namespace
