/*
 * Tests OperatorInput, which reads commands line by line from a Unix socket in a scratch folder.
 * It answers each line through the given OperatorCommands on the same connection and removes the
 * socket file when stopped.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>

#include "support/LoopbackServer.h"
#include "support/ScratchFolder.h"
#include "tools/relay/OperatorCommands.h"
#include "tools/relay/OperatorInput.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

// A client of the operator socket.
int ConnectTo(const std::filesystem::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is cut to leave the last byte of sun_path as its terminator; -1 means no connection
    // was made.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Reads until `lines` newline characters have arrived (bounded wait).
std::string ReadLines(int descriptor, int lines) {
    std::string text;
    char c = 0;
    // Reads one byte at a time so nothing past the last wanted newline is taken, and stops early
    // when ReadExactly fails.
    while (lines > 0 && testsupport::ReadExactly(descriptor, &c, 1)) {
        text += c;
        lines -= c == '\n' ? 1 : 0;
    }
    return text;
}

// Members are built in declaration order, so path_ follows folder_ and each part is made after
// what it uses; input_, declared last, is torn down first.
class OperatorInputTest : public ::testing::Test {
protected:
    ScratchFolder folder_;
    std::filesystem::path path_ = folder_.Path() / "operator.sock";
    RelayConfig config_;
    RelayLog log_{nullptr};
    RelayServer server_{config_, log_};
    OperatorCommands commands_{server_};
    OperatorInput input_{commands_, log_};
};

TEST_F(OperatorInputTest, AnswersEachLineOnTheSameConnection) {
    std::string error;
    ASSERT_TRUE(input_.Start(false, path_, error)) << error;
    // Others get no permissions on the socket file.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    const int client = ConnectTo(path_);
    ASSERT_GE(client, 0);
    // Two commands in one write, the second one split over two.
    ASSERT_TRUE(testsupport::WriteAll(client, std::string("list\nbog")));
    ASSERT_TRUE(testsupport::WriteAll(client, std::string("us\n")));
    // Bytes are joined across writes until a newline, so "bog" and "us" form the one command
    // "bogus".
    EXPECT_EQ(ReadLines(client, 2), "ok: 0 console(s)\nerror: unknown command bogus; try help\n");

    // An overlong line is refused once and skipped to its end.
    ASSERT_TRUE(testsupport::WriteAll(
        client, std::string(OperatorInput::kMaxLine + 500, 'x') + "\nlist\n"));
    const std::string replies = ReadLines(client, 2);
    EXPECT_EQ(replies.rfind("error: line longer than", 0), 0U) << replies;
    EXPECT_NE(replies.find("\nok: 0 console(s)\n"), std::string::npos) << replies;
    ::close(client);

    input_.Stop();
    EXPECT_FALSE(std::filesystem::exists(path_)) << "the socket file is removed";
}

TEST_F(OperatorInputTest, DoesNotReplaceAFileThatIsNoSocket) {
    std::ofstream(path_) << "keep me";
    std::string error;
    // Start fails rather than replace a regular file at the path, and the file keeps its text.
    EXPECT_FALSE(input_.Start(false, path_, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::ifstream file(path_);
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "keep me");
}

}  // namespace
