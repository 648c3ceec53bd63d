#pragma once

// A real proxy server from the distribution running on the far side of
// NetworkNamespaces, listening on the far side's veth address without
// credentials (settings and scripts name no credentials), allowed to connect
// to the relay address only. Started with `ip netns exec`, without a shell;
// stopped with its whole process group when the object goes.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "proxy/NetworkNamespaces.h"
#include "support/ServerProcess.h"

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

    FarSideProxy(const FarSideProxy&) = delete;
    FarSideProxy& operator=(const FarSideProxy&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Log() const { return process_.Log(); }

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
                std::ofstream(process_.Folder() / "danted.conf") << config.str();
                return {"/usr/sbin/danted",
                        "-f",
                        (process_.Folder() / "danted.conf").string(),
                        "-p",
                        (process_.Folder() / "danted.pid").string(),
                        "-N",
                        "1"};
            case Tinyproxy:
                config << "Port " << port << "\nListen " << far << "\n"
                       << "Timeout 10\nMaxClients 16\nAllow 10.231.0.0/30\nLogLevel Info\n"
                       << "PidFile \"" << (process_.Folder() / "tinyproxy.pid").string() << "\"\n"
                       << "User nobody\nGroup nogroup\n";
                std::ofstream(process_.Folder() / "tinyproxy.conf") << config.str();
                return {"/usr/bin/tinyproxy", "-d", "-c",
                        (process_.Folder() / "tinyproxy.conf").string()};
            case Microsocks:
                return {"/usr/bin/microsocks", "-i", far, "-p", port};
        }
        return {};
    }

    bool Launch(Kind kind, const NetworkNamespaces& namespaces, std::string& whyNot) {
        if (!process_.MakeFolder("far-proxy", whyNot)) {
            return false;
        }
        const std::vector<std::string> program = Arguments(kind);
        if (::access(program.front().c_str(), X_OK) != 0) {
            whyNot = program.front() + " is not installed (scripts/install-deps installs it)";
            return false;
        }
        std::vector<std::string> arguments = {"ip", "netns", "exec", namespaces.FarName()};
        arguments.insert(arguments.end(), program.begin(), program.end());
        // Readiness is probed from the console's side, over the veth pair.
        return process_.Start(arguments, NetworkNamespaces::kFarAddress, port_, whyNot);
    }

    std::uint16_t port_ = 0;
    testsupport::ServerProcess process_;
};

}  // namespace proxytest
