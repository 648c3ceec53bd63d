/*
 * Tests the file helpers (unique temporary files, rename, delete, executable path) and program
 * start. Each test runs inside a fresh ScratchFolder, so the checks see only the files that test
 * made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Files.h"
#include "platform/Process.h"
#include "support/ScratchFolder.h"

namespace {

TEST(FilesTest, UniqueTemporaryFilesUseThreeLettersOfThePrefixAndAreReserved) {
    ScratchFolder folder;
    // Only the first three letters of the prefix are used, so a six-letter prefix gives names
    // starting "Pli"; both files must already exist, be empty and differ.
    const auto first = CreateUniqueTemporaryFile(folder.Path(), "Plimex");
    const auto second = CreateUniqueTemporaryFile(folder.Path(), "Plimex");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::filesystem::path& file : {first, second}) {
        EXPECT_EQ(file.parent_path(), folder.Path());
        EXPECT_EQ(file.filename().string().substr(0, 3), "Pli");
        EXPECT_EQ(file.extension(), ".tmp");
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(std::filesystem::file_size(file), 0U);
    }
    // A folder that does not exist yields an empty path.
    EXPECT_TRUE(CreateUniqueTemporaryFile(folder.Path() / "missing", "Pli").empty());
}

TEST(FilesTest, RenameRefusesToOverwriteAndDeleteReportsMissingFiles) {
    ScratchFolder folder;
    const auto a = folder.Path() / "a";
    const auto b = folder.Path() / "b";
    std::ofstream(a) << "new";
    std::ofstream(b) << "old";
    // Order matters here: the rename onto an existing file must fail, and the second delete of the
    // same file must report it missing. Only after that can the rename succeed and carry "new"
    // across.
    EXPECT_FALSE(RenameFile(a, b));
    EXPECT_TRUE(DeleteFile(b));
    EXPECT_FALSE(DeleteFile(b));
    EXPECT_TRUE(RenameFile(a, b));
    EXPECT_FALSE(FileExists(a));
    std::ifstream in(b);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
}

TEST(FilesTest, ExecutablePathIsThisTest) {
    const auto path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute());
    // Holds only while the test binary is named platform_test.
    EXPECT_EQ(path.filename(), "platform_test");
}

TEST(ProcessTest, ArgumentsReachTheProgramWithoutAnyShell) {
    ScratchFolder folder;
    // A shell would run the command substitution and split at the semicolon.
    const std::string name = "a;b $(touch pwned) `x`";
    // The whole name, semicolon and all, must arrive as one argument; the check for a second file
    // shows that no command substitution ran.
    const pid_t child = StartProgram({"touch", name}, folder.Path());
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForProgram(child), 0);
    EXPECT_TRUE(FileExists(folder.Path() / name));
    EXPECT_FALSE(FileExists(folder.Path() / "pwned"));
}

TEST(ProcessTest, ProgramInTheFolderIsPreferredAndMissingProgramsFail) {
    ScratchFolder folder;
    const auto script = folder.Path() / "tool.exe";
    // The script writes its first argument to out.txt relative to its working folder. Reading
    // "ran" there proves both that the folder's own tool.exe was found and that the child ran in
    // that folder.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > out.txt\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const pid_t child = StartProgram({"tool.exe", "ran"}, folder.Path());
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForProgram(child), 0);
    std::ifstream out(folder.Path() / "out.txt");
    std::string text;
    out >> text;
    EXPECT_EQ(text, "ran");

    // A program found nowhere and an empty argument vector both fail at start with -1, so there is
    // no child to wait for.
    EXPECT_EQ(StartProgram({"no-such-program.exe"}, folder.Path()), -1);
    EXPECT_EQ(StartProgram({}, folder.Path()), -1);
}

}  // namespace
