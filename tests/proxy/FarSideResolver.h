#pragma once

// A DNS server (dnsmasq) on the far side of NetworkNamespaces, on the far
// side's veth address and port 53: it knows the given names, each with its
// address (IPv4 or IPv6; no record of the other family), and answers "no such
// name" for any other name in the given zone; it asks no other server and reads no hosts file.
// Started with `ip netns exec`, stopped with its process group when the object goes.

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxy/NetworkNamespaces.h"
#include "support/ServerProcess.h"

namespace proxytest {

class FarSideResolver {
public:
    // Call from a thread in the console namespace: readiness is probed from
    // there (dnsmasq listens on TCP as well as UDP).
    static std::unique_ptr<FarSideResolver> Start(const NetworkNamespaces& namespaces,
                                                  const std::string& zone,
                                                  const std::map<std::string, std::string>& records,
                                                  std::string* whyNot) {
        constexpr const char* kProgram = "/usr/sbin/dnsmasq";
        if (::access(kProgram, X_OK) != 0) {
            *whyNot = std::string(kProgram) +
                      " is not installed (scripts/install-deps installs dnsmasq-base)";
            return nullptr;
        }
        auto resolver = std::unique_ptr<FarSideResolver>(new FarSideResolver);
        if (!resolver->process_.MakeFolder("far-resolver", *whyNot)) {
            return nullptr;
        }
        const std::string far = NetworkNamespaces::kFarAddress;
        std::vector<std::string> arguments = {
            "ip",
            "netns",
            "exec",
            namespaces.FarName(),
            kProgram,
            "--keep-in-foreground",
            "--log-facility=-",
            "--log-queries",
            "--conf-file=/dev/null",
            "--no-resolv",
            "--no-hosts",
            "--bind-interfaces",
            "--listen-address=" + far,
            "--port=53",
            "--pid-file=" + (resolver->process_.Folder() / "dnsmasq.pid").string(),
            "--user=nobody",
            "--group=nogroup",
            "--local=/" + zone + "/",
        };
        for (const auto& [name, address] : records) {
            arguments.push_back("--host-record=" + name + "," + address);
        }
        if (!resolver->process_.Start(arguments, far, 53, *whyNot)) {
            return nullptr;
        }
        return resolver;
    }

    FarSideResolver(const FarSideResolver&) = delete;
    FarSideResolver& operator=(const FarSideResolver&) = delete;

    // The queries dnsmasq logged so far.
    std::string Log() const { return process_.Log(); }

private:
    FarSideResolver() = default;

    testsupport::ServerProcess process_;
};

}  // namespace proxytest
