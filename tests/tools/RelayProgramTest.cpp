// The relay as a program: started with a configuration, stopped by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "RelayTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/ScratchFolder.h"

namespace {

using namespace relaytest;

class RelayProgram {
public:
    explicit RelayProgram(const std::vector<std::string>& arguments) {
        const char* folder =
            std::getenv("CONSOLE_BIN_DIR");  // NOLINT(concurrency-mt-unsafe): nothing sets it
        const std::string program =
            std::string(folder == nullptr ? "." : folder) + "/tandemio-relay";
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        started_ =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RelayProgram() {
        if (started_ && !Wait(0ms)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RelayProgram(const RelayProgram&) = delete;
    RelayProgram& operator=(const RelayProgram&) = delete;

    bool Started() const { return started_; }
    void Signal(int number) const { ::kill(pid_, number); }
    // True when the program ended within `timeout`; then ExitStatus is set.
    bool Wait(std::chrono::milliseconds timeout = kWait) {
        if (ended_) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    int ExitStatus() const { return exitStatus_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    bool ended_ = false;
    int exitStatus_ = -1;
};

std::string AskOperator(const std::filesystem::path& socket, const std::string& line) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        testsupport::WriteAll(descriptor, line + "\n")) {
        char c = 0;
        while (testsupport::ReadExactly(descriptor, &c, 1) && c != '\n') {
            reply += c;
        }
    }
    ::close(descriptor);
    return reply;
}

class RelayProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { std::ofstream(config_) << kTestConfig; }

    ScratchFolder folder_;
    std::filesystem::path config_ = folder_.Path() / "relay.json";
    std::filesystem::path socket_ = folder_.Path() / "operator.sock";
};

TEST_P(RelayProgramTest, RunsUntilSignalledThenStopsCleanly) {
    RelayProgram relay({"--config", config_.string(), "--listen", "127.0.0.1:0", "--web-port", "0",
                        "--no-stdin", "--quiet", "--operator-socket", socket_.string()});
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket_); }));
    EXPECT_EQ(AskOperator(socket_, "list"), "ok: 0 console(s)");

    relay.Signal(GetParam());
    ASSERT_TRUE(relay.Wait());
    EXPECT_EQ(relay.ExitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket_));
}

INSTANTIATE_TEST_SUITE_P(Signals, RelayProgramTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& testInfo) {
                             return testInfo.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST_F(RelayProgramTest, OperatorStopEndsTheProgram) {
    RelayProgram relay({"--config", config_.string(), "--listen", "127.0.0.1:0", "--web-port", "0",
                        "--no-stdin", "--quiet", "--operator-socket", socket_.string()});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket_); }));
    EXPECT_EQ(AskOperator(socket_, "stop"), "ok: stopping");
    ASSERT_TRUE(relay.Wait());
    EXPECT_EQ(relay.ExitStatus(), 0);
}

TEST_F(RelayProgramTest, BadConfigurationOrCommandLineEndsWithStatus2) {
    std::ofstream(folder_.Path() / "bad.json") << R"({"accounts": [{"id": 5}]})";
    const std::vector<std::vector<std::string>> cases = {
        {"--config", (folder_.Path() / "bad.json").string(), "--listen", "127.0.0.1:0"},
        {"--config", (folder_.Path() / "missing.json").string()},
        {"--listen", "nowhere"},
    };
    for (const auto& arguments : cases) {
        RelayProgram relay(arguments);
        ASSERT_TRUE(relay.Wait()) << arguments[1];
        EXPECT_EQ(relay.ExitStatus(), 2) << arguments[1];
    }
}

}  // namespace
