#pragma once

// A real proxy server from the distribution running on the far side of
// NetworkNamespaces, listening on one of the far side's veth addresses (IPv4
// unless told; an IPv6 one needs NetworkNamespaces::AddIpv6), allowed to
// connect to the relay addresses only. Without a login it asks for no
// credentials; with one, tinyproxy and squid want it as HTTP Basic
// credentials (squid through its basic_ncsa_auth helper and an htpasswd
// file), and dante wants SOCKS5 user name and password of a system user of
// that name (which the caller makes, see SystemUser). Started with
// `ip netns exec`, without a shell; stopped with its whole process group when
// the object goes.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proxy/NetworkNamespaces.h"
#include "support/Command.h"
#include "support/ServerProcess.h"

namespace proxytest {

class FarSideProxy {
public:
    enum Kind { Dante, Tinyproxy, Microsocks, Squid };

    struct Login {
        std::string user;
        std::string password;
    };

    // Fixed ports: the far namespace is the test's own.
    static std::uint16_t PortOf(Kind kind) {
        switch (kind) {
            case Dante:
                return 1080;
            case Tinyproxy:
                return 3128;
            case Microsocks:
                return 1081;
            case Squid:
                return 3130;
        }
        return 0;
    }

    // Call from a thread in the console namespace: readiness is probed from
    // there, over the veth pair.
    static std::unique_ptr<FarSideProxy> Start(
        Kind kind, const NetworkNamespaces& namespaces, std::string* whyNot,
        std::optional<Login> login = std::nullopt,
        const std::string& address = NetworkNamespaces::kFarAddress) {
        auto proxy = std::unique_ptr<FarSideProxy>(new FarSideProxy);
        proxy->port_ = PortOf(kind);
        proxy->login_ = std::move(login);
        proxy->address_ = address;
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

    bool OnIpv6() const { return address_.find(':') != std::string::npos; }

    std::vector<std::string> Arguments(Kind kind) const {
        const std::string& far = address_;
        const std::string clients = OnIpv6() ? "fd10:231::/64" : "10.231.0.0/30";
        const std::string port = std::to_string(port_);
        const std::filesystem::path& folder = process_.Folder();
        std::ostringstream config;
        switch (kind) {
            case Dante:
                // Out to the IPv4 relay always, to the IPv6 one as well when
                // listening on IPv6.
                config << "logoutput: stderr\n"
                       << "internal: " << far << " port = " << port << "\n"
                       << "external: " << NetworkNamespaces::kFarAddress << "\n"
                       << (OnIpv6() ? "external: " + far + "\n" : "")
                       << "clientmethod: none\nsocksmethod: " << (login_ ? "username" : "none")
                       << "\n"
                       << "user.privileged: root\nuser.unprivileged: nobody\n"
                       << "client pass { from: " << clients << " to: 0/0 }\n"
                       << "socks pass { from: " << clients
                       << " to: " << NetworkNamespaces::kRelayAddress << "/32 command: connect }\n";
                if (OnIpv6()) {
                    config << "socks pass { from: " << clients
                           << " to: " << NetworkNamespaces::kRelayIpv6Address
                           << "/128 command: connect }\n";
                }
                config << "socks block { from: 0/0 to: 0/0 }\n";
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
                       << "Timeout 10\nMaxClients 16\nAllow " << clients << "\nLogLevel Info\n"
                       << "PidFile \"" << (process_.Folder() / "tinyproxy.pid").string() << "\"\n"
                       << "User nobody\nGroup nogroup\n";
                if (login_) {
                    config << "BasicAuth " << login_->user << " " << login_->password << "\n";
                }
                std::ofstream(process_.Folder() / "tinyproxy.conf") << config.str();
                return {"/usr/bin/tinyproxy", "-d", "-c",
                        (process_.Folder() / "tinyproxy.conf").string()};
            case Microsocks:
                return {"/usr/bin/microsocks", "-i", far, "-p", port};
            case Squid:
                // Squid drops root for its own user, which must read the
                // folder; no cache, nothing outside the folder.
                config << "http_port " << (OnIpv6() ? "[" + far + "]" : far) << ":" << port << "\n"
                       << "visible_hostname tandemio-test\n"
                       << "pid_filename " << (folder / "squid.pid").string() << "\n"
                       << "cache_log stdio:" << (folder / "cache.log").string() << "\n"
                       << "access_log stdio:" << (folder / "access.log").string() << "\n"
                       << "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
                       // No name server is reachable there: a target squid
                       // takes for a name fails soon rather than in 30 s.
                       << "dns_timeout 3 seconds\n"
                       << "coredump_dir " << folder.string() << "\n"
                       << "acl relay dst " << NetworkNamespaces::kRelayAddress << "/32 "
                       << NetworkNamespaces::kRelayIpv6Address << "/128\n"
                       << "acl CONNECT method CONNECT\n";
                if (login_) {
                    config << "auth_param basic program /usr/lib/squid/basic_ncsa_auth "
                           << (folder / "passwd").string() << "\n"
                           << "auth_param basic realm tandemio-test\n"
                           << "acl authenticated proxy_auth REQUIRED\n"
                           << "http_access deny !authenticated\n";
                }
                config << "http_access allow CONNECT relay\nhttp_access deny all\n";
                std::ofstream(folder / "squid.conf") << config.str();
                return {"/usr/sbin/squid", "-N", "-f", (folder / "squid.conf").string()};
        }
        return {};
    }

    // Squid reads its password file as its own user: the folder and the
    // test's temporary folders above it must let that user through.
    bool PrepareSquid(std::string& whyNot) const {
        std::filesystem::permissions(process_.Folder(), std::filesystem::perms::all);
        for (auto parent = process_.Folder().parent_path();
             parent.has_relative_path() && parent != "/tmp"; parent = parent.parent_path()) {
            std::filesystem::permissions(
                parent, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                std::filesystem::perm_options::add);
        }
        if (!login_) {
            return true;
        }
        const std::string passwd = (process_.Folder() / "passwd").string();
        std::string output;
        if (testsupport::RunCommand(
                {"htpasswd", "-b", "-c", passwd, login_->user, login_->password}, &output) != 0) {
            whyNot =
                "htpasswd failed (apache2-utils is installed by scripts/install-deps): " + output;
            return false;
        }
        std::filesystem::permissions(
            passwd, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                        std::filesystem::perms::others_read | std::filesystem::perms::group_read);
        return true;
    }

    bool Launch(Kind kind, const NetworkNamespaces& namespaces, std::string& whyNot) {
        if (!process_.MakeFolder("far-proxy", whyNot)) {
            return false;
        }
        if (kind == Squid && !PrepareSquid(whyNot)) {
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
        return process_.Start(arguments, address_, port_, whyNot);
    }

    std::uint16_t port_ = 0;
    std::string address_;
    std::optional<Login> login_;
    testsupport::ServerProcess process_;
};

}  // namespace proxytest
