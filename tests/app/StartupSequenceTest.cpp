/*
 * Checks StartupSequence::Run on a scratch folder. It makes that folder current and puts pending
 * ConsoleRes.dll_ and SelfUpdater.exe_ in place of their files, or into place when no old file
 * exists. It then loads the resource library from the folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/StartupSequence.h"
#include "platform/Files.h"
#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"
#include "support/ScratchFolder.h"

namespace {

// The built library lies in CONSOLE_BIN_DIR, or in the current folder when that is unset.
std::filesystem::path BuiltLibrary() {
    const char* folder = std::getenv("CONSOLE_BIN_DIR");
    return std::filesystem::path(folder != nullptr ? folder : ".") / "ConsoleRes.dll";
}

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

class StartupSequenceTest : public ::testing::Test {
protected:
    // Run changes the process's current folder; the folder taken at construction is restored so
    // later tests are unaffected.
    void TearDown() override { SetCurrentFolder(previous_); }
    std::filesystem::path previous_ = CurrentFolder();
    ScratchFolder folder_;
};

TEST_F(StartupSequenceTest, PendingLibraryReplacesTheOldOneBeforeLoading) {
    // The old library is not a library at all; only the pending one can load.
    std::ofstream(folder_.Path() / "ConsoleRes.dll") << "old";
    std::filesystem::copy_file(BuiltLibrary(), folder_.Path() / "ConsoleRes.dll_");
    std::ofstream(folder_.Path() / "SelfUpdater.exe") << "old updater";
    std::ofstream(folder_.Path() / "SelfUpdater.exe_") << "new updater";

    ResourceLibrary resources;
    StartupSequence::Run(folder_.Path(), resources);

    EXPECT_EQ(CurrentFolder(), folder_.Path());
    EXPECT_FALSE(FileExists(folder_.Path() / "ConsoleRes.dll_"));
    EXPECT_FALSE(FileExists(folder_.Path() / "SelfUpdater.exe_"));
    EXPECT_EQ(Contents(folder_.Path() / "SelfUpdater.exe"), "new updater");
    ASSERT_TRUE(resources.IsLoaded());
    // The string is read from the library that replaced the old one.
    EXPECT_EQ(resources.LoadString(IDS_SERVER_ADDRESS, 100), "127.0.0.1");
}

TEST_F(StartupSequenceTest, WithoutPendingFilesNothingIsReplaced) {
    std::ofstream(folder_.Path() / "SelfUpdater.exe") << "current";
    ResourceLibrary resources;
    StartupSequence::Run(folder_.Path(), resources);
    EXPECT_EQ(Contents(folder_.Path() / "SelfUpdater.exe"), "current");
    EXPECT_FALSE(resources.IsLoaded());  // no library in this folder: texts are empty
    EXPECT_TRUE(resources.LoadString(IDS_APP_TITLE, 50).empty());
}

TEST_F(StartupSequenceTest, PendingFileWithoutAnOldOneIsMovedIntoPlace) {
    std::ofstream(folder_.Path() / "SelfUpdater.exe_") << "first";
    ResourceLibrary resources;
    StartupSequence::Run(folder_.Path(), resources);
    EXPECT_EQ(Contents(folder_.Path() / "SelfUpdater.exe"), "first");
}

}  // namespace
