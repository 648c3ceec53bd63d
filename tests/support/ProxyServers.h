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

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/ServerProcess.h"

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

    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    // What the server wrote to its standard output and error so far.
    std::string Log() const { return process_.Log(); }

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
        if (!process_.MakeFolder("proxy-fixture", reason)) {
            return false;
        }
        port_ = UnusedLoopbackPort();
        return process_.Start(makeArguments(process_.Folder(), port_), host_, port_, reason);
    }

    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    ServerProcess process_;
};

}  // namespace testsupport
