#pragma once

// A real proxy server from the distribution running on the far side of
// NetworkNamespaces, listening on the far side's veth address without
// credentials (settings and scripts name no credentials), allowed to connect
// to the relay address only. Started with `ip netns exec`, without a shell;
// stopped with its whole process group when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/NetworkNamespaces.h"
#include "support/LoopbackServer.h"

extern char** environ;

namespace proxytest {

class FarSideProxy {
public:
    enum Kind { Dante, Tinyproxy, Microsocks };

    // Fixed ports: the far namespace is the test's own.
    static std::uint16_t PortOf(Kind kind) {
        switch (kind) {
            case Dante:
                return 1080;
            case Tinyproxy:
                return 3128;
            case Microsocks:
                return 1081;
        }
        return 0;
    }

    // Call from a thread in the console namespace: readiness is probed from
    // there, over the veth pair.
    static std::unique_ptr<FarSideProxy> Start(Kind kind, const NetworkNamespaces& namespaces,
                                               std::string* whyNot) {
        auto proxy = std::unique_ptr<FarSideProxy>(new FarSideProxy);
        proxy->port_ = PortOf(kind);
        if (!proxy->Launch(kind, namespaces, *whyNot)) {
            return nullptr;
        }
        return proxy;
    }

    ~FarSideProxy() {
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
    FarSideProxy(const FarSideProxy&) = delete;
    FarSideProxy& operator=(const FarSideProxy&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Log() const {
        std::ifstream file(folder_ / "output.log");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    FarSideProxy() = default;

    std::vector<std::string> Arguments(Kind kind) const {
        const std::string far = NetworkNamespaces::kFarAddress;
        const std::string port = std::to_string(port_);
        std::ostringstream config;
        switch (kind) {
            case Dante:
                config << "logoutput: stderr\n"
                       << "internal: " << far << " port = " << port << "\n"
                       << "external: " << far << "\n"
                       << "clientmethod: none\nsocksmethod: none\n"
                       << "user.privileged: root\nuser.unprivileged: nobody\n"
                       << "client pass { from: 10.231.0.0/30 to: 0.0.0.0/0 }\n"
                       << "socks pass { from: 10.231.0.0/30 to: "
                       << NetworkNamespaces::kRelayAddress << "/32 command: connect }\n"
                       << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
                std::ofstream(folder_ / "danted.conf") << config.str();
                return {"/usr/sbin/danted",
                        "-f",
                        (folder_ / "danted.conf").string(),
                        "-p",
                        (folder_ / "danted.pid").string(),
                        "-N",
                        "1"};
            case Tinyproxy:
                config << "Port " << port << "\nListen " << far << "\n"
                       << "Timeout 10\nMaxClients 16\nAllow 10.231.0.0/30\nLogLevel Info\n"
                       << "PidFile \"" << (folder_ / "tinyproxy.pid").string() << "\"\n"
                       << "User nobody\nGroup nogroup\n";
                std::ofstream(folder_ / "tinyproxy.conf") << config.str();
                return {"/usr/bin/tinyproxy", "-d", "-c", (folder_ / "tinyproxy.conf").string()};
            case Microsocks:
                return {"/usr/bin/microsocks", "-i", far, "-p", port};
        }
        return {};
    }

    bool Launch(Kind kind, const NetworkNamespaces& namespaces, std::string& whyNot) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "far-proxy-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            whyNot = "cannot make a temporary folder";
            return false;
        }
        folder_ = pattern;
        const std::vector<std::string> program = Arguments(kind);
        if (::access(program.front().c_str(), X_OK) != 0) {
            whyNot = program.front() + " is not installed (scripts/install-deps installs it)";
            return false;
        }
        std::vector<std::string> arguments = {"ip", "netns", "exec", namespaces.FarName()};
        arguments.insert(arguments.end(), program.begin(), program.end());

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
        posix_spawnattr_setpgroup(&attributes, 0);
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
            whyNot = "cannot start ip netns exec";
            return false;
        }
        pid_ = pid;

        const auto deadline = std::chrono::steady_clock::now() + testsupport::kPeerTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                whyNot = program.front() + " exited at start: " + Log();
                return false;
            }
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address =
                testsupport::LoopbackAddress(NetworkNamespaces::kFarAddress, port_);
            const bool listening =
                ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(probe);
            if (listening) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        whyNot = program.front() + " did not listen in time: " + Log();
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

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace proxytest
