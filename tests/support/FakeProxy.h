#pragma once

// A scripted fake proxy on loopback, for the replies real servers will not
// give (SOCKS4a, SOCKS4 code 93, odd SOCKS5 methods, a proxy that hangs up).
// Each accepted connection runs the next script of the list on its own
// thread; everything the client sent is kept for the test to check.
//
//     FakeProxy proxy({[](FakeProxy::Peer& peer) {
//         peer.Read(9);
//         peer.Send({0x00, 0x5A, 0, 0, 0, 0, 0, 0});
//     }});
//     ... connect a client to proxy.Host():proxy.Port() ...
//     proxy.Wait();  // then proxy.Received(0) is what the client sent

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

namespace testsupport {

// The order in which several fakes were connected to, by name.
class ConnectionLog {
public:
    void Add(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(name);
    }
    std::vector<std::string> Entries() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class FakeProxy {
public:
    // The proxy's end of one connection. Reads wait at most kPeerTimeout.
    class Peer {
    public:
        explicit Peer(int fd) : fd_(fd) {}

        // Reads exactly n bytes and keeps them.
        bool Read(std::size_t n) {
            std::vector<std::uint8_t> bytes(n);
            if (!ReadExactly(fd_, bytes.data(), n)) {
                return false;
            }
            received_.insert(received_.end(), bytes.begin(), bytes.end());
            return true;
        }
        // Reads byte by byte until what was received ends with `end` (at
        // most 64 KiB).
        bool ReadUntil(std::string_view end) {
            for (std::size_t count = 0; count < 64 * 1024; ++count) {
                if (!Read(1)) {
                    return false;
                }
                if (received_.size() >= end.size() &&
                    std::equal(
                        end.begin(), end.end(), received_.end() - end.size(),
                        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
                    return true;
                }
            }
            return false;
        }
        bool Send(const std::vector<std::uint8_t>& bytes) {
            return WriteAll(fd_, bytes.data(), bytes.size());
        }
        bool Send(std::string_view text) { return WriteAll(fd_, text.data(), text.size()); }
        // Hangs up at once.
        void Close() {
            if (fd_ >= 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        const std::vector<std::uint8_t>& Received() const { return received_; }
        int Fd() const { return fd_; }

    private:
        int fd_;
        std::vector<std::uint8_t> received_;
    };

    using Script = std::function<void(Peer&)>;

    // Listens on `host`:`port`: a loopback address (`::1` for IPv6), a free
    // port when 0.
    explicit FakeProxy(std::vector<Script> scripts, std::string name = "fake",
                       ConnectionLog* log = nullptr, const std::string& host = "127.0.0.1",
                       std::uint16_t port = 0)
        : listener_(host, port), scripts_(std::move(scripts)), name_(std::move(name)), log_(log) {
        for (std::size_t i = 0; i < scripts_.size(); ++i) {
            peers_.push_back(nullptr);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeProxy() {
        stop_ = true;
        Wait();
    }
    FakeProxy(const FakeProxy&) = delete;
    FakeProxy& operator=(const FakeProxy&) = delete;

    const std::string& Host() const { return listener_.Host(); }
    std::uint16_t Port() const { return listener_.Port(); }

    // Waits for every connection's script to end (and for the client to hang
    // up, bounded: close the client first); returns how many connections
    // came. When fewer clients come than there are scripts, waits until the
    // bound; use Stop to end at once.
    int Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
        for (std::thread& worker : workers_) {
            if (worker.joinable()) {
                worker.join();
            }
        }
        return static_cast<int>(workers_.size());
    }
    // Stops accepting and ends the connections still open; returns how many
    // connections came.
    int Stop() {
        stop_ = true;
        return Wait();
    }
    // What the client sent on connection i (call after Wait).
    std::vector<std::uint8_t> Received(std::size_t i) const {
        return i < peers_.size() && peers_[i] ? peers_[i]->Received() : std::vector<std::uint8_t>{};
    }

private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        for (std::size_t i = 0; i < scripts_.size() && !stop_;) {
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            const int client = listener_.Accept(std::chrono::milliseconds(20));
            if (client < 0) {
                continue;
            }
            if (log_ != nullptr) {
                log_->Add(name_);
            }
            peers_[i] = std::make_unique<Peer>(client);
            Peer* peer = peers_[i].get();
            workers_.emplace_back([this, peer, i] { Run(*peer, scripts_[i]); });
            ++i;
        }
    }
    void Run(Peer& peer, const Script& script) {
        script(peer);
        if (peer.Fd() < 0) {
            return;
        }
        // Let the client hang up first, so that unread bytes never turn the
        // close into a reset that could overtake the last reply.
        ::shutdown(peer.Fd(), SHUT_WR);
        char sink[512];
        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            if (!WaitReadable(peer.Fd(), std::chrono::milliseconds(20))) {
                continue;
            }
            if (::recv(peer.Fd(), sink, sizeof sink, 0) <= 0) {
                break;
            }
        }
        peer.Close();
    }

    TcpListener listener_;
    std::vector<Script> scripts_;
    std::string name_;
    ConnectionLog* log_;
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace testsupport
