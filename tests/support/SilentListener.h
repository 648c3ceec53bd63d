#pragma once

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
