#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"
#include "transport/CipherEngine.h"

// A relay that answers the console's key exchange with whatever the test
// makes of the console's public key text (a 257-byte reply, normally the
// wrapped key text and a zero byte), then reads on raw and records every
// byte that arrives until the console hangs up or a bound passes. Written on
// plain sockets so that it shares nothing with the channel it tests.
class KeyExchangeRelay {
public:
    using Answer = std::function<std::vector<std::uint8_t>(const std::string& publicKeyText)>;

    static constexpr std::size_t kOfferSize = 321;
    static constexpr std::chrono::seconds kBound{10};

    explicit KeyExchangeRelay(Answer answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~KeyExchangeRelay() {
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        Join();
    }
    KeyExchangeRelay(const KeyExchangeRelay&) = delete;
    KeyExchangeRelay& operator=(const KeyExchangeRelay&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

    // Replies a relay might give. `text` is sent as it is, NUL-padded to
    // 257 bytes (cut when longer).
    static std::vector<std::uint8_t> Reply(const std::string& text) {
        std::vector<std::uint8_t> reply(text.begin(), text.end());
        reply.resize(257, 0);
        return reply;
    }
    // `keyText` wrapped for the console's public key, as a relay wraps the
    // session key text.
    static std::string Wrap(const std::string& publicKeyText, const std::string& keyText) {
        CipherEngine relayEngine;
        return relayEngine.EncryptToPeer(publicKeyText, keyText);
    }
    // 256 hexadecimal digits that are no ciphertext of the console's key.
    static std::string RandomHex(unsigned seed) {
        std::string text;
        for (unsigned i = 0; i < 256; ++i) {
            seed = seed * 1103515245U + 12345U;
            text += "0123456789ABCDEF"[(seed >> 16) & 0xF];
        }
        return text;
    }

    // Waits for the conversation to end; then the accessors below hold.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Answered() const { return answered_; }
    // The console hung up (rather than the bound passing).
    bool ConsoleClosed() const { return consoleClosed_; }
    // Everything the console sent after the key exchange.
    const std::vector<std::uint8_t>& After() const { return after_; }

private:
    void Serve() {
        const int console = listener_.Accept(std::chrono::seconds(30));
        if (console < 0) {
            return;
        }
        std::vector<std::uint8_t> offer(kOfferSize);
        if (testsupport::ReadExactly(console, offer.data(), offer.size())) {
            const std::string publicKey(offer.begin(), offer.begin() + 320);
            const auto reply = answer_(publicKey);
            answered_ = testsupport::WriteAll(console, reply.data(), reply.size());
        }
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (answered_ && std::chrono::steady_clock::now() < until) {
            if (!testsupport::WaitReadable(console, std::chrono::milliseconds(100))) {
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t got = ::recv(console, buffer, sizeof buffer, 0);
            if (got <= 0) {
                consoleClosed_ = true;
                break;
            }
            after_.insert(after_.end(), buffer, buffer + got);
            // Something came under a key the relay never gave: hang up, as a
            // relay would, so the console does not wait for an answer.
            break;
        }
        ::close(console);
    }

    Answer answer_;
    testsupport::TcpListener listener_;
    std::atomic<bool> answered_{false};
    std::atomic<bool> consoleClosed_{false};
    std::vector<std::uint8_t> after_;
    std::thread thread_;
};
