#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

// A loopback listener that accepts connections and never says a word: a
// relay that hangs. Connections stay open until the listener goes.
class SilentListener {
public:
    SilentListener() {
        if (listener_.Ok()) {
            thread_ = std::thread([this] {
                for (;;) {
                    const int client = listener_.Accept(std::chrono::hours(1));
                    if (client < 0) {
                        return;
                    }
                    accepted_.push_back(client);
                }
            });
        }
    }
    ~SilentListener() {
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const int client : accepted_) {
            ::close(client);
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

private:
    testsupport::TcpListener listener_;
    std::vector<int> accepted_;
    std::thread thread_;
};

// A loopback listener whose accept queue is full, so that a further connect
// to it hangs: the handshake is never completed. Filled with plain
// non-blocking connects until one no longer completes.
class UnansweredListener {
public:
    UnansweredListener() : listener_("127.0.0.1", 0, 0) {
        for (int i = 0; i < 8 && listener_.Ok(); ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (filler < 0) {
                return;
            }
            fillers_.push_back(filler);
            const sockaddr_in address = testsupport::LoopbackAddress("127.0.0.1", Port());
            if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                0) {
                continue;
            }
            pollfd wait{filler, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0) {
                full_ = true;  // this one hangs: the queue is full now
                return;
            }
        }
    }
    ~UnansweredListener() {
        for (const int filler : fillers_) {
            ::close(filler);
        }
    }
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    // Whether a connect to it now hangs.
    bool Ok() const { return full_; }
    std::uint16_t Port() const { return listener_.Port(); }

private:
    testsupport::TcpListener listener_;
    std::vector<int> fillers_;
    bool full_ = false;
};
