/*
 * Tests ResourceLibrary, which loads the built ConsoleRes.dll shared object and looks up strings
 * and byte blobs by id. Also tests Utf8PrefixLength, which tells how many bytes of UTF-8 text fit
 * a limit without splitting a character. Failed loads, unknown ids and short buffers must all give
 * empty answers rather than crash.
 */
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"

namespace {

// CONSOLE_BIN_DIR names the folder of the built library; without it the current directory is used.
std::filesystem::path BuiltLibrary() {
    const char* folder = std::getenv("CONSOLE_BIN_DIR");
    return std::filesystem::path(folder != nullptr ? folder : ".") / "ConsoleRes.dll";
}

TEST(ResourceLibraryTest, AnswersEveryStringOfTheProduct) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(BuiltLibrary()));
    const int ids[] = {
        IDS_WEB_HOST,         IDS_SERVER_ADDRESS,     IDS_CREDENTIALS_KEY,  IDS_ABOUT_MENU_ITEM,
        IDS_EMPTY_ID,         IDS_EMPTY_PASSWORD,     IDS_PROGRESS_CONNECT, IDS_PROGRESS_VERSION,
        IDS_PROGRESS_SIGN_IN, IDS_PROGRESS_DONE,      IDS_CONFIRM_DELETE,   IDS_TAB_SESSIONS,
        IDS_TAB_WEB,          IDS_COLUMN_ACCESS_CODE, IDS_COLUMN_STATUS,    IDS_COLUMN_CREATED,
        IDS_WEB_PATH,         IDS_APP_TITLE,          IDS_CONNECT_FAILED,   IDS_VERSION_FAILED,
        IDS_SIGN_IN_FAILED,   IDS_FORCED_EXIT,        IDS_DETAILS_SAVED,    IDS_COLUMN_SESSION_NAME,
        IDS_NOTICE_1,         IDS_NOTICE_2,           IDS_NOTICE_3,         IDS_CONFIRM_SIGN_IN,
        IDS_COLUMN_NUMBER};
    for (const int id : ids) {
        // Each id must give a non-empty string when allowed up to 255 bytes.
        EXPECT_FALSE(library.LoadString(id, 255).empty()) << "string " << id;
    }
    EXPECT_EQ(library.LoadString(IDS_SERVER_ADDRESS, 255), "127.0.0.1");
    EXPECT_EQ(library.LoadString(IDS_CREDENTIALS_KEY, 255), "Software\\Velmor\\Tandemio");
    // Both tab labels must stay within 19 bytes.
    EXPECT_LE(library.LoadString(IDS_TAB_SESSIONS, 255).size(), 19U);
    EXPECT_LE(library.LoadString(IDS_TAB_WEB, 255).size(), 19U);
    // 999 serves as an id with no string.
    EXPECT_TRUE(library.LoadString(999, 255).empty());
}

TEST(ResourceLibraryTest, IconsArePngAndSoundsAreWav) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(BuiltLibrary()));
    for (const int id : {IDI_APP_SMALL, IDI_APP_LARGE}) {
        const auto bytes = library.LoadBytes(CONSOLE_RESOURCE_ICON, id);
        ASSERT_GT(bytes.size(), 8U) << "icon " << id;
        // Icons must start with the 8-byte PNG signature.
        EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "icon " << id;
    }
    for (const int id : {IDR_SOUND_ONLINE, IDR_SOUND_EXPIRED}) {
        const auto bytes = library.LoadBytes(CONSOLE_RESOURCE_SOUND, id);
        ASSERT_GT(bytes.size(), 44U) << "sound " << id;
        // Sounds must start with RIFF and carry WAVE at offset 8, as a WAV file does.
        EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0) << "sound " << id;
        EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVE", 4), 0) << "sound " << id;
    }
    // Lookups are keyed by type as well as id, so a sound id asked for as an icon finds nothing.
    EXPECT_TRUE(library.LoadBytes(CONSOLE_RESOURCE_ICON, IDR_SOUND_ONLINE).empty());
}

TEST(ResourceLibraryTest, StringsAreCutToTheBufferWithATerminator) {
    ResourceLibrary library;
    ASSERT_TRUE(library.Load(BuiltLibrary()));
    std::array<char, 6> buffer{};
    buffer.fill('#');
    // Six bytes hold five characters plus the terminator; the return counts the copied bytes
    // without it.
    EXPECT_EQ(library.LoadString(IDS_APP_TITLE, buffer.data(), buffer.size()), 5U);
    EXPECT_STREQ(buffer.data(), "Tande");
    // A one-byte buffer only has room for the terminator, so nothing is copied and 0 comes back.
    EXPECT_EQ(library.LoadString(IDS_APP_TITLE, buffer.data(), 1), 0U);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(library.LoadString(IDS_APP_TITLE, 50), "Tandemio Console");
}

TEST(ResourceLibraryTest, MissingLibraryGivesEmptyAnswersAndNoCrash) {
    ResourceLibrary library;
    EXPECT_FALSE(library.Load("/nonexistent/ConsoleRes.dll"));
    EXPECT_FALSE(library.IsLoaded());
    std::array<char, 8> buffer{};
    buffer.fill('#');
    // Even without a library, the buffer is terminated at its first byte.
    EXPECT_EQ(library.LoadString(IDS_APP_TITLE, buffer.data(), buffer.size()), 0U);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(library.LoadString(IDS_APP_TITLE, 255).empty());
    EXPECT_TRUE(library.LoadBytes(CONSOLE_RESOURCE_ICON, IDI_APP_LARGE).empty());

    // A shared object that loads but has no lookup (the C library, by its
    // full path) is refused, and the old one is gone.
    Dl_info where{};
    // A function no sanitizer wraps, so its address lies in the C library.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &where), 0);
    // dladdr reported the path of the C library file that contains that function.
    const std::filesystem::path withoutLookup = where.dli_fname;
    ASSERT_TRUE(withoutLookup.is_absolute()) << withoutLookup;
    // RTLD_NOLOAD only finds an object that is already loaded, so this confirms the path is
    // loadable without loading anything new.
    void* loadable = ::dlopen(withoutLookup.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loadable, nullptr) << withoutLookup;
    ::dlclose(loadable);
    ASSERT_TRUE(library.Load(BuiltLibrary()));
    // A good library is loaded first, so this refusal also shows that a failed Load drops the
    // library held before rather than keeping it.
    EXPECT_FALSE(library.Load(withoutLookup));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(library.LoadString(IDS_APP_TITLE, 255).empty());
}

TEST(ResourceLibraryTest, CutsNeverSplitAUtf8Character) {
    struct Case {
        const char* text;
        std::size_t maxBytes;
        std::size_t expected;
    };
    // The result is the length of the longest prefix within maxBytes that ends on a character
    // boundary. With a three-byte character starting at index 1, limits 2 and 3 stop at 1, while 4
    // takes the whole character.
    const Case cases[] = {
        {"abc", 5, 3},         // fits whole
        {"ab\xC3\xA9", 3, 2},  // cut inside a two-byte character
        {"ab\xC3\xA9", 4, 4},  // two-byte character fits
        {"a\xE2\x82\xAC"
         "b",
         2, 1},  // inside a three-byte character
        {"a\xE2\x82\xAC"
         "b",
         3, 1},
        {"a\xE2\x82\xAC"
         "b",
         4, 4},
        {"\xF0\x9F\x98\x80x", 3, 0},  // four-byte character at the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8PrefixLength(c.text, std::strlen(c.text), c.maxBytes), c.expected)
            << c.text << " in " << c.maxBytes;
    }
}

}  // namespace
