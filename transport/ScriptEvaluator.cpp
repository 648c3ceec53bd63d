/*
 * Evaluates a proxy script by running a helper process and taking its whole standard output as the
 * answer. Evaluate checks the arguments, finds the helper and opens a pipe. It starts the helper
 * on the pipe's write end and then closes its own copy, so that end of file arrives once the
 * helper is done. ReadAnswer collects output until end of file, the deadline, the size limit or a
 * cancel. FinishHelper then reaps the helper, killing it at the deadline, or at once when the
 * answer was incomplete; only a complete answer with exit status 0 counts.
 */
#include "transport/ScriptEvaluator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/CancelSignal.h"
#include "platform/Files.h"

namespace {

constexpr std::size_t kMaxArgumentLength = 2048;
// How long FinishHelper sleeps between checks of whether the helper has exited.
constexpr std::chrono::milliseconds kReapInterval{5};

using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec, so no other spawned process inherits them; a failed pipe2 leaves
// both ends at -1.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            fds_ = {-1, -1};
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool IsOpen() const { return fds_[0] >= 0; }
    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

private:
    // Sets the descriptor to -1 after closing it, so the destructor does not repeat an earlier
    // CloseRead or CloseWrite.
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::array<int, 2> fds_{-1, -1};
};

// Starts the helper with its standard output on `output`, standard input and
// error on /dev/null, no other descriptor inherited, default signals and an
// empty environment.
pid_t StartHelper(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                  int output) {
    // argv points into the strings of `arguments`, which must outlive the spawn; Evaluate puts the
    // helper's path in argument 0.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the child's standard output without close-on-exec, so it survives the exec while
    // the pipe's own descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // SIGPIPE is reset to its default even if the caller ignores it, because an ignored signal
    // stays ignored across exec; the helper then ends if it writes after the reader has gone.
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* noEnvironment[] = {nullptr};
    pid_t child = -1;
    const int result =
        posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), noEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? child : -1;
}

// Reads the helper's whole answer until end of file. False when the deadline
// passes, the answer grows beyond the limit or `cancel` is raised.
bool ReadAnswer(int fd, Clock::time_point deadline, const CancelSignal* cancel,
                std::string& answer) {
    std::array<char, 4096> buffer{};
    for (;;) {
        // Rounded up: truncating would give up to a millisecond before the limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || (cancel != nullptr && cancel->IsRaised())) {
            return false;
        }
        std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{-1, POLLIN, 0}};
        int timeout = static_cast<int>(left.count());
        if (cancel != nullptr) {
            waits[1].fd = cancel->Fd();  // a negative descriptor is left out by poll
            timeout = cancel->PollTimeout(timeout);
        }
        const int ready = ::poll(waits.data(), waits.size(), timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return false;
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;  // the time or the cancel signal: looked at above
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        // End of file: the helper has closed its output, normally by exiting.
        if (got == 0) {
            return true;
        }
        // The subtraction cannot wrap, because `answer` never grows beyond kMaxAnswerSize; a read
        // that would pass the limit fails before anything is appended.
        if (static_cast<std::size_t>(got) > ScriptEvaluator::kMaxAnswerSize - answer.size()) {
            return false;
        }
        answer.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Waits for the child to end by the deadline, killing it then; returns the
// exit status, or -1 when it was killed or did not exit normally.
int FinishHelper(pid_t child, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (waited < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kReapInterval);
    }
    ::kill(child, SIGKILL);
    // After SIGKILL the wait blocks and reaps the helper, so no zombie is left; EINTR only repeats
    // the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace

ScriptEvaluator::ScriptEvaluator(std::chrono::milliseconds timeLimit, const CancelSignal* cancel)
    : timeLimit_(timeLimit), cancel_(cancel) {}

// The executable's own folder is searched before $CONSOLE_BIN_DIR, and the first folder that holds
// an executable helper wins.
std::filesystem::path ScriptEvaluator::FindHelper() {
    std::vector<std::filesystem::path> folders;
    if (const auto executable = ExecutablePath(); !executable.empty()) {
        folders.push_back(executable.parent_path());
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    if (const char* binDir = std::getenv("CONSOLE_BIN_DIR"); binDir != nullptr && *binDir != 0) {
        folders.emplace_back(binDir);
    }
    for (const auto& folder : folders) {
        auto candidate = folder / kHelperName;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool ScriptEvaluator::IsSafeArgument(std::string_view text) {
    if (text.empty() || text.size() > kMaxArgumentLength) {
        return false;
    }
    for (const char c : text) {
        // The two bounds catch bytes of 0x80 and above whatever the signedness of char: a signed
        // char makes them negative and fails the first test, an unsigned char fails the second.
        if (c <= ' ' || c >= 0x7f || c == '\'' || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool ScriptEvaluator::Evaluate(const std::filesystem::path& scriptFile, std::string_view url,
                               std::string_view host, std::string& answer) const {
    answer.clear();
    if (scriptFile.empty() || !IsSafeArgument(url) || !IsSafeArgument(host) ||
        (cancel_ != nullptr && cancel_->IsRaised())) {
        return false;
    }
    const auto helper = FindHelper();
    if (helper.empty()) {
        return false;
    }
    Pipe pipe;
    if (!pipe.IsOpen()) {
        return false;
    }
    const std::vector<std::string> arguments{helper.string(), scriptFile.string(), std::string(url),
                                             std::string(host)};
    // The deadline is taken before the spawn, so starting the helper counts against the time
    // limit.
    const auto deadline = Clock::now() + timeLimit_;
    const pid_t child = StartHelper(helper, arguments, pipe.Write());
    // The parent must drop its copy of the write end, or the read would never see end of file
    // while this process holds that end open.
    pipe.CloseWrite();
    if (child < 0) {
        return false;
    }
    std::string received;
    const bool complete = ReadAnswer(pipe.Read(), deadline, cancel_, received);
    // The read end is closed before reaping, so a helper that is still writing fails or gets
    // SIGPIPE instead of blocking.
    pipe.CloseRead();
    // An incomplete read passes the current time as the deadline, so FinishHelper kills the helper
    // unless it has already exited.
    const int status = FinishHelper(child, complete ? deadline : Clock::now());
    if (!complete || status != 0) {
        return false;
    }
    answer = std::move(received);
    return true;
}
