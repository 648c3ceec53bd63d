// Proxy replies from the network: the SOCKS4/4a, SOCKS5 (with and without
// user name and password) and HTTP CONNECT handshakes read whatever a proxy
// on loopback answers. The first input byte picks the handshake; the rest is
// the proxy's reply, after which the proxy hangs up.
//
// Must hold for every input: no crash, no overrun, no hang; a failure
// closes the socket.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "transport/ProxyStream.h"

namespace {

// A name the resolver refuses locally (a label over 63 bytes): no query
// leaves the machine, and the handshakes send it by name.
const std::string kUnresolvable = std::string(64, 'u') + ".invalid";

// The proxy: accepts one connection per input, writes the reply, closes its
// sending side and waits for the client to hang up.
class ReplyServer {
public:
    ReplyServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    std::uint16_t Port() const { return port_; }

    // Hands the next connection its reply.
    void SetReply(const std::uint8_t* data, std::size_t size) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reply_.assign(reinterpret_cast<const char*>(data), size);
    }

private:
    void Serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string reply;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t n =
                    ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            char sink[256];
            pollfd entry{client, POLLIN, 0};
            while (::poll(&entry, 1, 2000) > 0 && ::recv(client, sink, sizeof sink, 0) > 0) {
            }
            ::close(client);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReplyServer server;
    if (size < 1 || size > 16384) {
        return 0;
    }
    server.SetReply(data + 1, size - 1);

    struct Mode {
        int type;
        bool credentials;
        bool byName;
    };
    static const Mode modes[] = {
        {PROXY_SOCKS4, false, false}, {PROXY_SOCKS4A, false, true}, {PROXY_SOCKS5, false, false},
        {PROXY_SOCKS5, true, false},  {PROXY_SOCKS5, false, true},  {PROXY_HTTP, false, false},
        {PROXY_HTTP, true, false},    {PROXY_SOCKS5, true, true},
    };
    const Mode& mode = modes[data[0] % (sizeof modes / sizeof modes[0])];

    ProxyStream stream;
    if (!stream.CreateSocket(SOCK_STREAM)) {
        return 0;
    }
    ProxyEntry& entry = stream.CurrentEntry();
    entry.SetType(mode.type);
    entry.SetHost("127.0.0.1");
    entry.SetPort(server.Port());
    if (mode.credentials) {
        entry.SetUserName("alice");
        entry.SetPassword("secret");
        entry.SetUseCredentials(1);
    }
    const bool connected = stream.ConnectViaEntry(mode.byName ? kUnresolvable : "127.0.0.1", 443);
    if (!connected && stream.IsOpen()) {
        std::abort();  // a failed handshake must close the socket
    }
    stream.CloseSocket();
    return 0;
}
