/*
 * Tests Registry, a store of keys and typed values kept in one file, and the RegistryKey handles
 * opened from it. Covered: exact round trips, buffer sizing, key path matching, access rights,
 * file mode, recovery from a corrupt file, survival of confirmed writes when the writer is killed,
 * and the path chosen from the environment. Each fixture test gets its own ScratchFolder, and File
 * places the store in a config subfolder under it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/Registry.h"
#include "support/ScratchFolder.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return folder_.Path() / "config" / "registry.sqlite"; }
    ScratchFolder folder_;
};

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripExactly) {
    Registry registry(File());
    RegistryKey key;
    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Velmor\\Tandemio", key),
              REGISTRY_OK);

    ASSERT_EQ(key.SetString("Supporter id", "alice"), REGISTRY_OK);
    ASSERT_EQ(key.SetDword("ProxyEnable", 1), REGISTRY_OK);
    // Zero bytes and 255 check that binary data is kept whole, not cut at the first zero.
    const std::array<std::uint8_t, 16> cipher{0, 1, 2, 0, 255, 9, 8, 7, 0, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(key.SetValue("Supporter password", REG_BINARY, cipher.data(), cipher.size()),
              REGISTRY_OK);
    // An empty string with its terminator is one byte; the query below, with a null buffer and
    // size 0, asks only for the stored length.
    ASSERT_EQ(key.SetValue("Empty", REG_SZ, "", 1), REGISTRY_OK);

    std::array<char, 13> id{};
    // Size is in-out: the buffer capacity goes in and the stored length comes out.
    std::uint32_t size = id.size();
    std::uint32_t type = 0;
    ASSERT_EQ(key.QueryValue("Supporter id", &type, id.data(), &size), REGISTRY_OK);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 5U);  // written without a terminator, read back the same way
    EXPECT_STREQ(id.data(), "alice");

    std::uint32_t number = 0;
    size = sizeof number;
    // The value was written as "ProxyEnable" but is queried in lower case, so value names match
    // regardless of case.
    ASSERT_EQ(key.QueryValue("proxyenable", &type, &number, &size), REGISTRY_OK);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 1U);

    std::array<std::uint8_t, 16> read{};
    size = read.size();
    ASSERT_EQ(key.QueryValue("Supporter password", &type, read.data(), &size), REGISTRY_OK);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(read, cipher);

    size = 0;
    ASSERT_EQ(key.QueryValue("Empty", &type, nullptr, &size), REGISTRY_OK);
    EXPECT_EQ(size, 1U);
}

TEST_F(RegistryTest, ValueLongerThanTheBufferFailsWithoutCopying) {
    Registry registry(File());
    RegistryKey key;
    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Velmor\\Tandemio", key),
              REGISTRY_OK);
    ASSERT_EQ(key.SetString("Supporter id", "fourteen-chars"), REGISTRY_OK);
    std::array<char, 14> buffer{};
    // The buffer really holds 14, but the call is told 13, one short of the 14 bytes stored.
    std::uint32_t size = 13;
    EXPECT_EQ(key.QueryValue("Supporter id", nullptr, buffer.data(), &size), REGISTRY_MORE_DATA);
    // The needed length comes back in size while the buffer stays zero-filled, so a short buffer
    // gets no partial copy.
    EXPECT_EQ(size, 14U);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(key.QueryValue("missing", nullptr, buffer.data(), &size), REGISTRY_NOT_FOUND);
}

TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCaseAndSlashesPerHive) {
    Registry registry(File());
    RegistryKey key;
    EXPECT_EQ(registry.OpenKey(HKEY_CURRENT_USER, "Software\\A", REGISTRY_READ, key),
              REGISTRY_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(registry.CreateKey(HKEY_CURRENT_USER, "Software\\A", key), REGISTRY_OK);
    ASSERT_EQ(key.SetDword("v", 7), REGISTRY_OK);

    RegistryKey same;
    // Leading, doubled and trailing backslashes and a change of case still reach the key made
    // above, and "V" finds the value "v".
    ASSERT_EQ(registry.OpenKey(HKEY_CURRENT_USER, "\\SOFTWARE\\\\a\\", REGISTRY_READ, same),
              REGISTRY_OK);
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    EXPECT_EQ(same.QueryValue("V", nullptr, &value, &size), REGISTRY_OK);
    EXPECT_EQ(value, 7U);

    RegistryKey otherHive;
    // Keys are kept per hive, so the same path under the other hive is not there, while an empty
    // path opens the hive itself.
    EXPECT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, "Software\\A", REGISTRY_READ, otherHive),
              REGISTRY_NOT_FOUND);
    RegistryKey hiveRoot;
    EXPECT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, "", REGISTRY_READ, hiveRoot), REGISTRY_OK);
}

TEST_F(RegistryTest, ReadAccessRefusesWritesAndDeletesReportMissingValues) {
    Registry registry(File());
    RegistryKey full;
    ASSERT_EQ(registry.CreateKey(HKEY_CURRENT_USER, "K", full), REGISTRY_OK);
    ASSERT_EQ(full.SetDword("v", 1), REGISTRY_OK);
    RegistryKey readOnly;
    ASSERT_EQ(registry.OpenKey(HKEY_CURRENT_USER, "K", REGISTRY_READ, readOnly), REGISTRY_OK);
    // A handle opened with REGISTRY_READ refuses changes but can still count values.
    EXPECT_EQ(readOnly.SetDword("v", 2), REGISTRY_ACCESS_DENIED);
    EXPECT_EQ(readOnly.DeleteValue("v"), REGISTRY_ACCESS_DENIED);
    std::uint32_t count = 0;
    ASSERT_EQ(readOnly.CountValues(count), REGISTRY_OK);
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(full.DeleteValue("v"), REGISTRY_OK);
    EXPECT_EQ(full.DeleteValue("v"), REGISTRY_NOT_FOUND);
    // The read handle sees the delete made through the other handle, so it reads the stored state
    // rather than a copy taken at open.
    ASSERT_EQ(readOnly.CountValues(count), REGISTRY_OK);
    EXPECT_EQ(count, 0U);

    RegistryKey closed;
    // A default-constructed key was never opened and is refused as an invalid argument.
    EXPECT_EQ(closed.SetDword("v", 1), REGISTRY_INVALID_ARGUMENT);
}

TEST_F(RegistryTest, FileIsOwnerOnlyAndValuesSurviveReopening) {
    {
        // The inner scope destroys the first Registry before the file is checked and reopened, so
        // the reopen sees what a closed store left on disk.
        Registry registry(File());
        RegistryKey key;
        ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, "S", key), REGISTRY_OK);
        ASSERT_EQ(key.SetString("Supporter id", "bob"), REGISTRY_OK);
    }
    struct stat info {};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    // Read and write for the owner only, with no group or other bits.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    Registry reopened(File());
    RegistryKey key;
    ASSERT_EQ(reopened.OpenKey(HKEY_LOCAL_MACHINE, "S", REGISTRY_READ, key), REGISTRY_OK);
    std::array<char, 13> id{};
    std::uint32_t size = id.size();
    ASSERT_EQ(key.QueryValue("Supporter id", nullptr, id.data(), &size), REGISTRY_OK);
    EXPECT_STREQ(id.data(), "bob");
}

TEST_F(RegistryTest, CorruptStoreIsMovedAsideAndReplacedByAnEmptyOne) {
    std::filesystem::create_directories(File().parent_path());
    const std::string garbage(8192, 'x');
    std::ofstream(File(), std::ios::binary) << garbage;

    testing::internal::CaptureStderr();
    Registry registry(File());
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("moved to"), std::string::npos) << reported;

    // Exactly one file with the corrupt- name prefix must appear beside the store, holding every
    // byte of the old content.
    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(File().parent_path())) {
        if (entry.path().filename().string().starts_with("registry.sqlite.corrupt-")) {
            ++asideCount;
            EXPECT_EQ(std::filesystem::file_size(entry.path()), garbage.size());
        }
    }
    EXPECT_EQ(asideCount, 1);

    RegistryKey key;
    ASSERT_EQ(registry.CreateKey(HKEY_CURRENT_USER, "K", key), REGISTRY_OK);
    EXPECT_EQ(key.SetDword("v", 3), REGISTRY_OK);
}

// A writer killed at an arbitrary moment must not lose what it had already
// been told was written.
TEST_F(RegistryTest, KilledWriterLosesNoConfirmedValue) {
    // The child sets v0, v1 and so on, and writes each index into the pipe only after SetDword
    // returned REGISTRY_OK, so every index the parent reads is a confirmed write.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so no gtest or atexit handlers and no destructors run in the
    // forked copy.
    if (child == 0) {
        ::close(pipeFds[0]);
        Registry registry(File());
        RegistryKey key;
        if (registry.CreateKey(HKEY_CURRENT_USER, "Stress", key) != REGISTRY_OK) {
            ::_exit(1);
        }
        for (std::uint32_t i = 0; i < 100000; ++i) {
            if (key.SetDword("v" + std::to_string(i), i) != REGISTRY_OK) {
                ::_exit(2);
            }
            if (::write(pipeFds[1], &i, sizeof i) != sizeof i) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has closed its write end, so once the killed child's end is gone the draining
    // read returns 0 and stops. Indices already sitting in the pipe still count as confirmed.
    std::uint32_t confirmed = 0;
    std::uint32_t last = 0;
    // Blocks until the child writes; if the child stops early the read returns 0, the loop ends
    // and the count check below fails.
    while (confirmed < 40 && ::read(pipeFds[0], &last, sizeof last) == sizeof last) {
        ++confirmed;
    }
    ::kill(child, SIGKILL);
    // Drain what was confirmed before the kill landed.
    while (::read(pipeFds[0], &last, sizeof last) == sizeof last) {
        ++confirmed;
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GE(confirmed, 40U);

    testing::internal::CaptureStderr();
    Registry registry(File());
    // No stderr output means the store was not judged corrupt and moved aside after the kill.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    RegistryKey key;
    ASSERT_EQ(registry.OpenKey(HKEY_CURRENT_USER, "Stress", REGISTRY_READ, key), REGISTRY_OK);
    // Each confirmed index must be present with its own value.
    for (std::uint32_t i = 0; i < confirmed; ++i) {
        std::uint32_t value = ~0U;
        std::uint32_t size = sizeof value;
        ASSERT_EQ(key.QueryValue("v" + std::to_string(i), nullptr, &value, &size), REGISTRY_OK)
            << "value " << i << " of " << confirmed << " confirmed writes is lost";
        EXPECT_EQ(value, i);
    }
}

// TANDEMIO_REGISTRY wins when set. Without it, an absolute XDG_CONFIG_HOME gives
// <base>/tandemio/registry.sqlite; otherwise HOME/.config is the base.
TEST(UserRegistryPathTest, EnvironmentChoosesTheFile) {
    ::setenv("TANDEMIO_REGISTRY", "/somewhere/else.sqlite", 1);
    EXPECT_EQ(Registry::UserRegistryPath(), "/somewhere/else.sqlite");
    ::unsetenv("TANDEMIO_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(Registry::UserRegistryPath(), "/home/u/.cfg/tandemio/registry.sqlite");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory spec says
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Registry::UserRegistryPath(), "/home/u/.config/tandemio/registry.sqlite");
}

}  // namespace
