#pragma once

// A server program run by a test: started without a shell in a process group
// of its own, with its output in a log file of a throw-away folder, ready
// once it accepts a TCP connection (or once the test's own readiness check
// holds), and stopped with its whole group (TERM, then KILL) when the object
// goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

extern char** environ;

namespace testsupport {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Makes the throw-away folder for configuration files and the log.
    bool MakeFolder(const std::string& prefix, std::string& whyNot) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) {
            whyNot = "cannot make a temporary folder";
            return false;
        }
        folder_ = pattern;
        return true;
    }
    const std::filesystem::path& Folder() const { return folder_; }

    // Starts `arguments` (a path, or a name looked up in PATH) and waits,
    // bounded, until host:port (an IPv4 or IPv6 address) accepts a
    // connection. False with the reason
    // when it cannot start, exits, or does not listen in time.
    bool Start(const std::vector<std::string>& arguments, const std::string& host,
               std::uint16_t port, std::string& whyNot) {
        sockaddr_storage address{};
        const socklen_t length = SocketAddress(host, port, address);
        return StartUntil(
            arguments,
            [&address, length] {
                const int probe = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const bool listening =
                    ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
                ::close(probe);
                return listening;
            },
            "did not listen", whyNot);
    }

    // Starts `arguments` and waits, bounded, until `ready` holds. False with
    // the reason (`notReady` when the time is up) when it cannot start,
    // exits, or is not ready in time.
    bool StartUntil(const std::vector<std::string>& arguments, const std::function<bool()>& ready,
                    const std::string& notReady, std::string& whyNot) {
        const std::string log = (folder_ / "output.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);  // own group: stopped as one
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            whyNot = "cannot start " + arguments[0];
            return false;
        }
        pid_ = pid;

        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                whyNot = arguments[0] + " exited at start: " + Log();
                return false;
            }
            if (ready()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        whyNot = arguments[0] + " " + notReady + " within the time limit: " + Log();
        return false;
    }

    // What the server wrote to its standard output and error so far.
    std::string Log() const {
        std::ifstream file(folder_ / "output.log");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            if (!Reap(std::chrono::milliseconds(2000))) {
                ::kill(-pid_, SIGKILL);
                Reap(std::chrono::milliseconds(2000));
            }
        }
    }

private:
    bool Reap(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || done < 0) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
