#pragma once

// The relay behind a proxy, for the end-to-end tests: the test's network
// namespaces with an echoing relay on the far side and the test's thread on
// the console's side.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "proxy/Environment.h"
#include "proxy/LoopbackHttpServer.h"
#include "proxy/NetworkNamespaces.h"
#include "proxy/ProxySettingsFixture.h"
#include "support/LoopbackServer.h"

namespace proxytest {

inline constexpr std::uint16_t kRelayPort = 443;
inline constexpr std::uint16_t kScriptPort = 8080;

// The relay on the far side: echoes what it receives, one connection at a
// time, and remembers where the last connection came from.
class EchoRelay {
public:
    explicit EchoRelay(std::unique_ptr<testsupport::TcpListener> listener)
        : listener_(std::move(listener)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoRelay() {
        stop_ = true;
        thread_.join();
    }
    EchoRelay(const EchoRelay&) = delete;
    EchoRelay& operator=(const EchoRelay&) = delete;

    int Connections() const { return connections_; }
    // The address the last connection came from, as text; empty before any.
    std::string LastPeer() const {
        const std::lock_guard guard(mutex_);
        return lastPeer_;
    }

private:
    static std::string AddressText(const sockaddr_storage& peer) {
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text,
                        sizeof text);
        } else {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text,
                        sizeof text);
        }
        return text;
    }

    void Serve() {
        while (!stop_) {
            const int client = listener_->Accept(std::chrono::milliseconds(50));
            if (client < 0) {
                continue;
            }
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length);
            {
                const std::lock_guard guard(mutex_);
                lastPeer_ = AddressText(peer);
            }
            ++connections_;
            char buffer[1024];
            while (!stop_) {
                if (!testsupport::WaitReadable(client, std::chrono::milliseconds(50))) {
                    continue;
                }
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0 ||
                    !testsupport::WriteAll(client, buffer, static_cast<std::size_t>(got))) {
                    break;
                }
            }
            ::close(client);
        }
    }

    std::unique_ptr<testsupport::TcpListener> listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string lastPeer_;
    std::thread thread_;
};

// The namespaces, with the relay on the far side and the test's thread on the
// console's side.
class RelayBehindProxyTest : public ProxySettingsFixture {
protected:
    void SetUp() override {
        ProxySettingsFixture::SetUp();
        std::string whyNot;
        namespaces_ = NetworkNamespaces::Create(&whyNot);
        if (namespaces_ == nullptr) {
            GTEST_SKIP() << whyNot;
        }
        scope_ = std::make_unique<NamespaceScope>(namespaces_->ConsoleFd());
        ASSERT_TRUE(scope_->Entered());
        relay_ = StartRelay(NetworkNamespaces::kRelayAddress);
        ASSERT_NE(relay_, nullptr);
    }

    void TearDown() override {
        // The console thread leaves the namespaces before they go.
        relay_.reset();
        ipv6Relay_.reset();
        scriptServer_.reset();
        scope_.reset();
        namespaces_.reset();
        ProxySettingsFixture::TearDown();
    }

    // Gives the namespaces IPv6 addresses and starts the relay on the IPv6
    // one too; false with the reason when the machine has no IPv6.
    bool StartIpv6Relay(std::string* whyNot) {
        if (!namespaces_->AddIpv6(whyNot)) {
            return false;
        }
        ipv6Relay_ = StartRelay(NetworkNamespaces::kRelayIpv6Address);
        if (ipv6Relay_ == nullptr) {
            *whyNot = "cannot listen on the relay's IPv6 address";
            return false;
        }
        return true;
    }

    // Writes a resolver configuration naming the far side's name server (see
    // FarSideResolver) and `searchDomain`, with short bounded waits, for
    // NetworkNamespaces::RunOnConsoleSideWithResolver; returns its path.
    std::string WriteResolverFile(const std::string& searchDomain) const {
        UnsetVariable("LOCALDOMAIN");  // would stand in for the search line
        const std::string file = (folder_.Path() / "resolv.conf").string();
        std::ofstream(file) << "nameserver " << NetworkNamespaces::kFarAddress << "\nsearch "
                            << searchDomain << "\noptions timeout:1 attempts:1\n";
        return file;
    }

    void ServeScript(const std::string& answer) {
        ASSERT_TRUE(namespaces_->RunOnFarSide([this, &answer] {
            scriptServer_ = std::make_unique<LoopbackHttpServer>(
                LoopbackHttpServer::Response(200,
                                             "function FindProxyForURL(url, host) {\n"
                                             "  if (host == '" +
                                                 std::string(NetworkNamespaces::kRelayAddress) +
                                                 "') return '" + answer +
                                                 "';\n  return 'DIRECT';\n}\n"),
                NetworkNamespaces::kFarAddress, kScriptPort);
        }));
        ASSERT_TRUE(scriptServer_->IsListening());
    }

    std::unique_ptr<NetworkNamespaces> namespaces_;
    std::unique_ptr<NamespaceScope> scope_;
    std::unique_ptr<EchoRelay> relay_;
    std::unique_ptr<EchoRelay> ipv6Relay_;
    std::unique_ptr<LoopbackHttpServer> scriptServer_;

private:
    std::unique_ptr<EchoRelay> StartRelay(const std::string& address) const {
        std::unique_ptr<EchoRelay> relay;
        namespaces_->RunOnFarSide([&] {
            auto listener = std::make_unique<testsupport::TcpListener>(address, kRelayPort);
            if (listener->Ok()) {
                relay = std::make_unique<EchoRelay>(std::move(listener));
            }
        });
        return relay;
    }
};

}  // namespace proxytest
