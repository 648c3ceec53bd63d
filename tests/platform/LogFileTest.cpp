/*
 * Tests LogFile, which appends entries to a file capped at a byte limit. When an entry would pass
 * the limit, it moves that file to OldPath and starts a new one. Also checks the modes it gives
 * files and folders, and where DefaultPath puts the log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/LogFile.h"
#include "support/ScratchFolder.h"

namespace {

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns only the permission bits, or 0 when stat fails, so a missing path never matches an
// expected mode.
mode_t Mode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(LogFileTest, KeepsOneOldFileAndNeitherPassesTheLimit) {
    ScratchFolder folder;
    const auto path = folder.Path() / "state" / "tandemio" / "console.log";
    // The limit is 100 bytes and each entry is 41 bytes; entries are stored with no separator, as
    // Contents shows.
    LogFile log(path, 100);
    const std::string line(40, 'a');
    // 40 + 40 fit; the third entry starts a new file and the full one becomes
    // the old one, which a later rotation replaces.
    ASSERT_TRUE(log.Append(line + "1"));
    ASSERT_TRUE(log.Append(line + "2"));
    EXPECT_FALSE(std::filesystem::exists(log.OldPath()));
    // 41 + 41 = 82 bytes are already in the file; adding 41 more would make 123, over 100, so this
    // append rotates first.
    ASSERT_TRUE(log.Append(line + "3"));
    EXPECT_EQ(Contents(log.OldPath()), line + "1" + line + "2");
    EXPECT_EQ(Contents(path), line + "3");
    // Entry 4 joins entry 3 (82 bytes); entry 5 then rotates again and replaces the earlier old
    // file.
    ASSERT_TRUE(log.Append(line + "4"));
    ASSERT_TRUE(log.Append(line + "5"));
    EXPECT_EQ(Contents(log.OldPath()), line + "3" + line + "4");
    EXPECT_EQ(Contents(path), line + "5");
    // An entry larger than the limit still goes in whole, into a file of its own.
    const std::string large(150, 'b');
    // The current file holds 41 bytes, so the 150-byte entry rotates it out and then lands alone
    // in the new file despite the limit.
    ASSERT_TRUE(log.Append(large));
    EXPECT_EQ(Contents(path), large);
    EXPECT_EQ(Contents(log.OldPath()), line + "5");
    EXPECT_EQ(log.OldPath().filename(), "console.log.1");
}

TEST(LogFileTest, FilesAndTheFolderItMakesAreTheOwnersOnly) {
    ScratchFolder folder;
    const auto path = folder.Path() / "made" / "console.log";
    // A file another program left readable by everyone is mended.
    LogFile log(path, 10);
    ASSERT_TRUE(log.Append("first"));
    EXPECT_EQ(Mode(path.parent_path()), 0700);
    ::chmod(path.c_str(), 0644);
    // With limit 10, "first" (5) plus "more" (4) is 9 and fits. This append therefore reuses the
    // file made 0644 above, and it must set the file back to 0600.
    ASSERT_TRUE(log.Append("more"));
    EXPECT_EQ(Mode(path), 0600);
    // 5 + 4 + 7 = 16 passes 10, so this append rotates, and both files are checked.
    ASSERT_TRUE(log.Append("rotated"));
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(log.OldPath()), 0600);
    // Nowhere to write: the entry is lost and says so.
    LogFile blocked(path / "below-a-file.log");
    EXPECT_FALSE(blocked.Append("text"));
}

TEST(LogFileTest, DefaultPathFollowsTheStateFolderOfTheUser) {
    struct Case {
        const char* stateHome;  // null: unset
        const char* expected;
    };
    // Saves HOME and XDG_STATE_HOME so the cases below can rewrite them, and the end can restore
    // or unset them.
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedState = oldState != nullptr ? oldState : "";
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", "/home/someone", 1);
    // An absolute XDG_STATE_HOME is used as given; an unset or relative one falls back to
    // HOME/.local/state.
    for (const Case& c : {Case{"/var/state", "/var/state/tandemio/console.log"},
                          Case{nullptr, "/home/someone/.local/state/tandemio/console.log"},
                          Case{"relative", "/home/someone/.local/state/tandemio/console.log"}}) {
        if (c.stateHome != nullptr) {
            ::setenv("XDG_STATE_HOME", c.stateHome, 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        EXPECT_EQ(LogFile::DefaultPath(), c.expected) << (c.stateHome ? c.stateHome : "unset");
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    if (oldState != nullptr) {
        ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
