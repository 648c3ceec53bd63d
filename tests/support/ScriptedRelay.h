#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/MessageRecords.h"
#include "support/LoopbackServer.h"
#include "transport/SecureChannel.h"

// The relay's side of one console connection, for tests: a loopback listener
// that accepts one console, runs the key exchange as the server does, and
// then hands the encrypted channel to the test's script. Everything the
// console sends is read by the script, which checks it as it goes.
class ScriptedRelay {
public:
    class Connection {
    public:
        Connection(SecureChannel& channel, int descriptor)
            : channel_(channel), descriptor_(descriptor) {}

        template <std::size_t N>
        bool Send(const Record<N>& record) {
            return channel_.SendBlock(record.data(), record.size(), false);
        }
        bool SendBytes(const std::vector<std::uint8_t>& bytes) {
            return channel_.SendBlock(bytes.data(), bytes.size(), false);
        }
        // Receives one block of N bytes; false when the console closed or
        // the connection broke.
        template <std::size_t N>
        bool Receive(Record<N>& record) {
            record.fill(0);
            return channel_.ReceiveBlock(record.data(), record.size(), false, false);
        }
        bool ReceiveBytes(std::vector<std::uint8_t>& bytes, std::size_t n) {
            bytes.assign(n, 0);
            return channel_.ReceiveBlock(bytes.data(), n, false, false);
        }
        // True when the console has closed the connection (nothing more comes).
        bool PeerClosed() {
            std::uint8_t byte = 0;
            return !channel_.ReceiveBlock(&byte, 1, false, false);
        }
        void Close() { channel_.CloseSocket(); }
        // The socket itself, for a script that watches or tunes it; valid
        // until Close.
        int Descriptor() const { return descriptor_; }

    private:
        SecureChannel& channel_;
        int descriptor_;
    };

    using Script = std::function<void(Connection&)>;

    // Starts listening on 127.0.0.1 at a free port; the script runs on the
    // relay's own thread once a console has connected and exchanged keys.
    explicit ScriptedRelay(Script script) : script_(std::move(script)) {
        if (listener_.Ok()) {
            thread_ = std::thread([this] { Serve(); });
        }
    }

    ~ScriptedRelay() {
        // Shut down, not closed, so that a waiting accept returns without
        // racing a descriptor that is being reused.
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        channel_.CloseSocket();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }
    // Waits for the script to finish.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool KeyExchangeDone() const { return keyExchangeDone_; }

private:
    void Serve() {
        // A console that does not come within the bound leaves the script unrun.
        const int client = listener_.Accept(std::chrono::seconds(30));
        if (client < 0 || !channel_.AdoptSocket(client)) {
            return;
        }
        if (!channel_.OpenChannel(SendSessionKey, nullptr, nullptr)) {
            return;
        }
        keyExchangeDone_ = true;
        Connection connection(channel_, client);
        script_(connection);
    }

    Script script_;
    testsupport::TcpListener listener_;
    SecureChannel channel_;
    std::atomic<bool> keyExchangeDone_{false};
    std::thread thread_;
};
