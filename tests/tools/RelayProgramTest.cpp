// The relay as a program: started with a configuration, stopped by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "RelayTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/ScratchFolder.h"

namespace {

using namespace relaytest;

// Runs the relay binary as a child process and reaps it. The constructor spawns it, Wait polls for
// its exit, and the destructor kills and reaps a child that is still running, so no test leaves
// one behind.
class RelayProgram {
public:
    // The binary is taken from the folder named by CONSOLE_BIN_DIR, or from the current directory
    // when that is unset. argv points into the strings of all, which stay alive until posix_spawn
    // has returned, and it ends with the null pointer that exec requires.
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
        // Standard input is /dev/null, so the child reads end-of-file instead of the test runner's
        // input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // started_ records only whether the spawn call succeeded. A program that then exits at
        // once with an error still counts as started.
        started_ =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RelayProgram() {
        // Wait(0ms) checks once, so a child that has already ended is reaped without being killed.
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
        // A reaped child cannot be waited for again, so later calls answer from ended_.
        if (ended_) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The do-while checks at least once even with a zero timeout, then every 5 ms until the
        // deadline.
        do {
            int status = 0;
            // WNOHANG keeps waitpid from blocking. A return value equal to pid_ means the child
            // has ended and is now reaped.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                // A death by signal is stored as 128 plus the signal number; SIGKILL (9), for
                // example, gives 137. That is always above 128, so it cannot be taken for the
                // statuses 0 or 2 that the tests expect.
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
    // Stays -1 until Wait has seen the child end.
    int exitStatus_ = -1;
};

// Sends one command line to the operator socket and returns the reply up to, but not including,
// the first newline. If the connect or the write fails, the reply is empty.
std::string AskOperator(const std::filesystem::path& socket, const std::string& line) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy copies at most one byte less than sun_path holds, so the zeroed last byte stays as
    // the terminator and an over-long path is cut short instead of overflowing.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        testsupport::WriteAll(descriptor, line + "\n")) {
        char c = 0;
        // Reads one byte at a time so that nothing past the newline is consumed. A closed
        // connection ends the reply early.
        while (testsupport::ReadExactly(descriptor, &c, 1) && c != '\n') {
            reply += c;
        }
    }
    ::close(descriptor);
    return reply;
}

// Parameterised by signal number for the first test. The other tests use TEST_F on the same
// fixture for its scratch folder and paths.
class RelayProgramTest : public ::testing::TestWithParam<int> {
protected:
    // Writes the shared test configuration into a fresh scratch folder before each test. The
    // operator socket path is only named here; the relay creates the socket.
    void SetUp() override { std::ofstream(config_) << kTestConfig; }

    ScratchFolder folder_;
    std::filesystem::path config_ = folder_.Path() / "relay.json";
    std::filesystem::path socket_ = folder_.Path() / "operator.sock";
};

TEST_P(RelayProgramTest, RunsUntilSignalledThenStopsCleanly) {
    // Port 0 for both listeners lets the system choose free ports, so the test talks to the
    // program only through the operator socket.
    RelayProgram relay({"--config", config_.string(), "--listen", "127.0.0.1:0", "--web-port", "0",
                        "--no-stdin", "--quiet", "--operator-socket", socket_.string()});
    ASSERT_TRUE(relay.Started());
    // The test waits for the socket to appear before sending it any command.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket_); }));
    EXPECT_EQ(AskOperator(socket_, "list"), "ok: 0 console(s)");

    relay.Signal(GetParam());
    ASSERT_TRUE(relay.Wait());
    EXPECT_EQ(relay.ExitStatus(), 0);
    // The socket file is gone after exit, so the stop removed it.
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

TEST_F(RelayProgramTest, StateFileKeepsWhatAccountsHoldOverARestart) {
    const auto state = folder_.Path() / "state.json";
    // A fixed free port, unlike 0, lets the restarted program be reached at the same address as
    // the first run.
    const std::uint16_t port = testsupport::UnusedLoopbackPort();
    const std::vector<std::string> arguments = {
        "--config",          config_.string(),
        "--listen",          "127.0.0.1:" + std::to_string(port),
        "--web-port",        "0",
        "--no-stdin",        "--quiet",
        "--state",           state.string(),
        "--operator-socket", socket_.string()};
    // The console's entries: code by id, once `count` have been announced.
    const auto signInAndList = [port](std::size_t count) {
        Console console;
        console.client.SetServerOverride("127.0.0.1", port);
        console.client.SetCredentials("alice", "pw1", "");
        EXPECT_TRUE(console.client.Connect() && console.client.CheckVersion() &&
                    console.client.SignIn());
        console.client.SetConsole(&console.events);
        std::map<std::int32_t, std::string> listed;
        WaitUntil([&] {
            listed.clear();
            for (const Call& call : console.events.Calls()) {
                if (call.what == "add") {
                    listed[call.record->Id()] = call.record->AccessCode();
                }
            }
            return listed.size() >= count;
        });
        console.client.Close();
        return listed;
    };

    std::map<std::int32_t, std::string> before;
    {
        RelayProgram relay(arguments);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket_); }));
        before = signInAndList(1);
        ASSERT_EQ(before.size(), 1U);
        // The console has gone: the operator adds to what the account holds
        // through a console signed in again.
        const std::string reply = [&] {
            Console console;
            console.client.SetServerOverride("127.0.0.1", port);
            console.client.SetCredentials("alice", "pw1", "");
            EXPECT_TRUE(console.client.Connect() && console.client.CheckVersion() &&
                        console.client.SignIn());
            std::string answer;
            WaitUntil([&] {
                answer = AskOperator(socket_, "add 2 named 333333");
                return answer.rfind("ok", 0) == 0;
            });
            console.client.Close();
            return answer;
        }();
        ASSERT_EQ(reply.rfind("ok: entry ", 0), 0U) << reply;
        // The number after "ok: entry " is the new entry's id. It is recorded with its code so the
        // two runs can be compared.
        before[std::stoi(reply.substr(std::string("ok: entry ").size()))] = "333333";
        relay.Signal(SIGTERM);
        ASSERT_TRUE(relay.Wait());
        EXPECT_EQ(relay.ExitStatus(), 0);
    }
    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    // The state file's permission bits must be exactly 0600, meaning only the owner may read and
    // write it.
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    RelayProgram relay(arguments);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket_); }));
    // The restarted program reads the same state file and must announce both the configured entry
    // and the operator's added one, with the same ids and codes as before.
    EXPECT_EQ(signInAndList(2), before);
}

// Each case must end by itself with exit status 2: an ID given as a number, a missing
// configuration file, a listen address with no port, and a state file holding an empty account
// object.
TEST_F(RelayProgramTest, BadConfigurationOrCommandLineEndsWithStatus2) {
    std::ofstream(folder_.Path() / "bad.json") << R"({"accounts": [{"id": 5}]})";
    std::ofstream(folder_.Path() / "bad-state.json") << R"({"format": 1, "accounts": [{}]})";
    const std::vector<std::vector<std::string>> cases = {
        {"--config", (folder_.Path() / "bad.json").string(), "--listen", "127.0.0.1:0"},
        {"--config", (folder_.Path() / "missing.json").string()},
        {"--listen", "nowhere"},
        {"--state", (folder_.Path() / "bad-state.json").string(), "--config", config_.string(),
         "--listen", "127.0.0.1:0"},
    };
    for (const auto& arguments : cases) {
        RelayProgram relay(arguments);
        // arguments[1] names the case in failure output: the file path or the bad listen value.
        ASSERT_TRUE(relay.Wait()) << arguments[1];
        EXPECT_EQ(relay.ExitStatus(), 2) << arguments[1];
    }
}

}  // namespace
