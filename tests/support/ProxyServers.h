#pragma once

// Real proxy servers from the distribution, for end-to-end tests: each runs
// as a child process on a free port of 127.0.0.1 with a throw-away
// configuration in its own temporary folder, and is stopped (the whole
// process group) and cleaned up when the object is destroyed.
//
//     std::string why;
//     auto dante = testsupport::ProxyServer::StartDante(&why);
//     if (!dante) GTEST_SKIP() << why;
//     ... connect through dante->Host():dante->Port() ...
//
// dante:      SOCKS4 and SOCKS5 without authentication; it connects only to
//             targets on 127.0.0.0/8.
// microsocks: SOCKS5 that requires the given user name and password.
// tinyproxy:  HTTP CONNECT that requires the given Basic credentials (407
//             when none are sent, 401 for wrong ones); clients from
//             127.0.0.1 only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

extern char** environ;

namespace testsupport {

class ProxyServer {
public:
    static std::unique_ptr<ProxyServer> StartDante(std::string* whyNot = nullptr) {
        return StartWithRetries(
            "/usr/sbin/danted",
            [](const std::filesystem::path& folder, std::uint16_t port) {
                std::ostringstream config;
                config << "logoutput: stderr\n"
                       << "internal: 127.0.0.1 port = " << port << "\n"
                       << "external: 127.0.0.1\n"
                       << "clientmethod: none\n"
                       << "socksmethod: none\n";
                if (::geteuid() == 0) {
                    config << "user.privileged: root\nuser.unprivileged: nobody\n";
                }
                config << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                       << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                       << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
                WriteFile(folder / "danted.conf", config.str());
                return std::vector<std::string>{"/usr/sbin/danted",
                                                "-f",
                                                (folder / "danted.conf").string(),
                                                "-p",
                                                (folder / "danted.pid").string(),
                                                "-N",
                                                "1"};
            },
            whyNot);
    }

    static std::unique_ptr<ProxyServer> StartMicrosocks(const std::string& user,
                                                        const std::string& password,
                                                        std::string* whyNot = nullptr) {
        return StartWithRetries(
            "/usr/bin/microsocks",
            [user, password](const std::filesystem::path&, std::uint16_t port) {
                return std::vector<std::string>{"/usr/bin/microsocks",
                                                "-i",
                                                "127.0.0.1",
                                                "-p",
                                                std::to_string(port),
                                                "-u",
                                                user,
                                                "-P",
                                                password};
            },
            whyNot);
    }

    static std::unique_ptr<ProxyServer> StartTinyproxy(const std::string& user,
                                                       const std::string& password,
                                                       std::string* whyNot = nullptr) {
        return StartWithRetries(
            "/usr/bin/tinyproxy",
            [user, password](const std::filesystem::path& folder, std::uint16_t port) {
                std::ostringstream config;
                config << "Port " << port << "\n"
                       << "Listen 127.0.0.1\n"
                       << "Timeout 10\n"
                       << "MaxClients 16\n"
                       << "Allow 127.0.0.1\n"
                       << "BasicAuth " << user << " " << password << "\n"
                       << "LogLevel Info\n"
                       << "PidFile \"" << (folder / "tinyproxy.pid").string() << "\"\n";
                // No ConnectPort line: CONNECT is allowed to every port.
                if (::geteuid() == 0) {
                    config << "User nobody\nGroup nogroup\n";
                }
                WriteFile(folder / "tinyproxy.conf", config.str());
                return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c",
                                                (folder / "tinyproxy.conf").string()};
            },
            whyNot);
    }

    ~ProxyServer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            if (!Reap(std::chrono::milliseconds(2000))) {
                ::kill(-pid_, SIGKILL);
                Reap(std::chrono::milliseconds(2000));
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    // What the server wrote to its standard output and error so far.
    std::string Log() const {
        std::ifstream file(folder_ / "output.log");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    using MakeArguments =
        std::function<std::vector<std::string>(const std::filesystem::path&, std::uint16_t)>;

    ProxyServer() = default;

    static void WriteFile(const std::filesystem::path& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
    }

    static std::unique_ptr<ProxyServer> StartWithRetries(const std::string& program,
                                                         const MakeArguments& makeArguments,
                                                         std::string* whyNot) {
        std::string reason;
        if (::access(program.c_str(), X_OK) != 0) {
            reason = program + " is not installed (scripts/install-deps installs it)";
        } else {
            // A free port may be taken by someone else before the server binds
            // it; a few tries with new ports settle that.
            for (int attempt = 0; attempt < 3; ++attempt) {
                auto server = std::unique_ptr<ProxyServer>(new ProxyServer);
                if (server->Launch(makeArguments, reason)) {
                    return server;
                }
            }
        }
        if (whyNot != nullptr) {
            *whyNot = reason;
        }
        return nullptr;
    }

    bool Launch(const MakeArguments& makeArguments, std::string& reason) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "proxy-fixture-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            reason = "cannot make a temporary folder";
            return false;
        }
        folder_ = pattern;
        port_ = UnusedLoopbackPort();
        const std::vector<std::string> arguments = makeArguments(folder_, port_);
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
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            reason = "cannot start " + arguments[0];
            return false;
        }
        pid_ = pid;

        // Ready when it accepts a connection; given up when it exits or the
        // bound passes.
        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                reason = arguments[0] + " exited at start: " + Log();
                return false;
            }
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = LoopbackAddress(host_, port_);
            const bool listening =
                ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(probe);
            if (listening) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reason = arguments[0] + " did not listen within the time limit: " + Log();
        return false;
    }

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

    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::filesystem::path folder_;
};

}  // namespace testsupport
