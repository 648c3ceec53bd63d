#pragma once

// Loopback servers for transport tests, written on plain POSIX sockets so
// that they share no code with what they test. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// How long any helper waits for a peer before it gives up.
inline constexpr std::chrono::milliseconds kPeerTimeout{5000};

inline sockaddr_in LoopbackAddress(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// The socket address of an IPv4 or IPv6 address text ("127.0.0.1", "::1")
// and a port; its length, 0 when the text is neither.
inline socklen_t SocketAddress(const std::string& host, std::uint16_t port,
                               sockaddr_storage& address) {
    address = {};
    if (host.find(':') != std::string::npos) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.c_str(), &ipv6.sin6_addr) != 1) {
            return 0;
        }
        std::memcpy(&address, &ipv6, sizeof ipv6);
        return sizeof ipv6;
    }
    sockaddr_in ipv4 = LoopbackAddress(host, port);
    if (inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr) != 1) {
        return 0;
    }
    std::memcpy(&address, &ipv4, sizeof ipv4);
    return sizeof ipv4;
}

// Waits until fd is readable; false on timeout.
inline bool WaitReadable(int fd, std::chrono::milliseconds timeout = kPeerTimeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

// Reads exactly n bytes, each wait bounded; false when the peer closes or is
// silent for longer than the timeout.
inline bool ReadExactly(int fd, void* buffer, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        if (!WaitReadable(fd)) {
            return false;
        }
        const ssize_t got = ::recv(fd, bytes, n, 0);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool WriteAll(int fd, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool WriteAll(int fd, const std::string& text) {
    return WriteAll(fd, text.data(), text.size());
}

// A listening TCP socket on a loopback address (IPv4, or IPv6 such as
// "::1"); port 0 picks a free port.
class TcpListener {
public:
    explicit TcpListener(const std::string& host = "127.0.0.1", std::uint16_t port = 0,
                         int backlog = 16)
        : host_(host) {
        sockaddr_storage address{};
        socklen_t length = SocketAddress(host, port, address);
        if (length == 0) {
            error_ = EINVAL;
            return;
        }
        fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (address.ss_family == AF_INET6) {
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        }
        auto* socketAddress = reinterpret_cast<sockaddr*>(&address);
        if (::bind(fd_, socketAddress, length) != 0 || ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, socketAddress, &length) != 0) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // The port sits at the same place in both families' addresses.
        port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~TcpListener() { Close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Error() const { return error_; }  // errno of a failed bind or listen
    int Fd() const { return fd_; }
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    // Accepts one connection; -1 on timeout or when the listener was closed.
    int Accept(std::chrono::milliseconds timeout = kPeerTimeout) const {
        if (fd_ < 0 || !WaitReadable(fd_, timeout)) {
            return -1;
        }
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void Close() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    std::string host_;
    int fd_ = -1;
    int error_ = 0;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline std::uint16_t UnusedLoopbackPort() {
    const TcpListener probe;
    return probe.Port();
}

// A target behind the proxies: echoes every byte back on each connection,
// for as many connections as come, until destroyed.
class EchoServer {
public:
    explicit EchoServer(const std::string& host = "127.0.0.1") : listener_(host) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoServer() {
        stop_ = true;
        thread_.join();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }
    const std::string& Host() const { return listener_.Host(); }
    int Connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            const int client = listener_.Accept(std::chrono::milliseconds(50));
            if (client < 0) {
                continue;
            }
            ++connections_;
            workers_.emplace_back([this, client] { Echo(client); });
        }
    }
    void Echo(int client) const {
        char buffer[4096];
        while (!stop_) {
            if (!WaitReadable(client, std::chrono::milliseconds(50))) {
                continue;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0 || !WriteAll(client, buffer, static_cast<std::size_t>(got))) {
                break;
            }
        }
        ::close(client);
    }

    TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;  // touched by the serving thread only until stop
};

}  // namespace testsupport
