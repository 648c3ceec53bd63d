#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server (on 127.0.0.1 and a free port unless told otherwise),
// serving one fixed response to every request on a thread of its own, for the
// script downloads. Silent mode accepts and reads the request but never
// answers (a server that hangs). Name-based, it serves a response for each
// host name the requests ask for (their Host header) and 404 for any other,
// and remembers the names asked. Each connection is served at most a few
// seconds; the thread stops with the object.
class LoopbackHttpServer {
public:
    static std::string Response(int status, const std::string& body,
                                const std::string& extraHeaders = {}) {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: " + "application/x-ns-proxy-autoconfig\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
               body;
    }

    // `response` is sent as it is; an empty one means silent mode. `host` is
    // an IPv4 address of the calling thread's network namespace.
    explicit LoopbackHttpServer(std::string response, const std::string& host = "127.0.0.1",
                                std::uint16_t port = 0)
        : response_(std::move(response)), host_(host) {
        Listen(port);
    }

    // Name-based: `responses` by host name (without a port).
    LoopbackHttpServer(std::map<std::string, std::string> responses, const std::string& host,
                       std::uint16_t port)
        : responsesByName_(std::move(responses)), nameBased_(true), host_(host) {
        Listen(port);
    }

    ~LoopbackHttpServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool IsListening() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://" + host_ + ":" + std::to_string(port_) + path;
    }
    int RequestCount() const { return requests_; }
    // The host names asked for, in order, joined by ", " (name-based only).
    std::string AskedNames() const {
        const std::lock_guard guard(mutex_);
        return askedNames_;
    }
    // Silent mode: how many clients hung up while the server still held
    // their request (rather than the server giving up first).
    int ClientHangUps() const { return clientHangUps_; }
    // Silent mode: how many requests the server held to the end of its
    // limit (a few seconds) and then gave up.
    int SilentGiveUps() const { return silentGiveUps_; }

private:
    static constexpr std::chrono::milliseconds kTick{20};
    static constexpr std::chrono::seconds kConnectionLimit{5};

    void Listen(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    // The Host header's name, in lower case and without a port.
    static std::string HostName(std::string request) {
        std::transform(request.begin(), request.end(), request.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto field = request.find("\r\nhost:");
        if (field == std::string::npos) {
            return {};
        }
        const auto start = request.find_first_not_of(' ', field + 7);
        const auto end = request.find_first_of(":\r", start);
        return start == std::string::npos ? std::string() : request.substr(start, end - start);
    }

    // What to answer `request` with.
    std::string ResponseFor(const std::string& request) {
        if (!nameBased_) {
            return response_;
        }
        const std::string name = HostName(request);
        {
            const std::lock_guard guard(mutex_);
            askedNames_ += (askedNames_.empty() ? "" : ", ") + name;
        }
        const auto found = responsesByName_.find(name);
        return found != responsesByName_.end() ? found->second : Response(404, "");
    }

    bool WaitReadable(int fd) const {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, static_cast<int>(kTick.count())) > 0;
    }

    void Serve() {
        while (!stop_) {
            if (!WaitReadable(listener_)) {
                continue;
            }
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            ServeOne(connection);
            ::close(connection);
        }
    }

    void ServeOne(int connection) {
        const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
        std::string request;
        char buffer[1024];
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && request.size() < 65536) {
            if (!WaitReadable(connection)) {
                continue;
            }
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        ++requests_;
        const std::string response = ResponseFor(request);
        if (response.empty()) {
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                if (WaitReadable(connection) && ::recv(connection, buffer, sizeof buffer, 0) <= 0) {
                    ++clientHangUps_;
                    return;
                }
            }
            ++silentGiveUps_;
            return;
        }
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t done =
                ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (done <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(done);
        }
        ::shutdown(connection, SHUT_WR);
    }

    std::string response_;
    std::map<std::string, std::string> responsesByName_;
    bool nameBased_ = false;
    std::string host_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::string askedNames_;
    std::atomic<int> clientHangUps_{0};
    std::atomic<int> silentGiveUps_{0};
    std::thread thread_;
};
