#include "transport/SocketStream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/SocketError.h"

bool StartupSockets() {
    // Sends pass MSG_NOSIGNAL already; ignoring SIGPIPE also covers anything
    // else in the process that writes to a closed socket.
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): the old handler is of no use
    return true;
}

std::uint32_t ResolveHost(std::string_view name) {
    const std::string text(name);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        return parsed.s_addr;
    }
    if (text.empty()) {
        return INADDR_NONE;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        return INADDR_NONE;
    }
    in_addr_t address = INADDR_NONE;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in ipv4{};
            std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
            address = ipv4.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(results);
    return address;
}

SocketStream::Handle::~Handle() {
    ::close(descriptor);
}

SocketStream::SocketStream() = default;

SocketStream::~SocketStream() {
    if (created_) {
        CloseSocket();
    }
}

SocketStream::HandlePtr SocketStream::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

bool SocketStream::Install(int descriptor, bool unlessAbandoned) {
    HandlePtr old;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (unlessAbandoned && abandoned_) {
            ::close(descriptor);
            SetSocketError(ECANCELED);
            return false;
        }
        HandlePtr made;
        try {
            made = std::make_shared<const Handle>(descriptor);
        } catch (...) {
            ::close(descriptor);
            SetSocketError(ENOMEM);
            return false;
        }
        old = Swap(std::move(made));
        abandoned_ = false;
        created_ = true;
    }
    if (old) {
        ::shutdown(old->descriptor, SHUT_RDWR);
    }
    return true;
}

SocketStream::HandlePtr SocketStream::Swap(HandlePtr handle) {
    HandlePtr old = std::move(handle_);
    handle_ = std::move(handle);
    if (old || handle_) {
        ++serial_;
    }
    return old;
}

std::uint64_t SocketStream::ConnectionSerial() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

void SocketStream::DropSocket() {
    HandlePtr old;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        old = Swap(nullptr);
    }
    if (old) {
        ::shutdown(old->descriptor, SHUT_RDWR);
    }
}

bool SocketStream::CreateSocket(int type) {
    const int descriptor = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        const int error = errno;
        DropSocket();
        SetSocketError(error);
        return false;
    }
    return Install(descriptor, false);
}

bool SocketStream::RecreateSocket() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) {
            SetSocketError(ECANCELED);
            return false;
        }
    }
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        SetSocketError(errno);
        return false;
    }
    // Checked again under the lock: a CloseSocket that ran meanwhile wins.
    return Install(descriptor, true);
}

bool SocketStream::AdoptSocket(int descriptor) {
    if (descriptor < 0) {
        SetSocketError(EBADF);
        return false;
    }
    return Install(descriptor, false);
}

bool SocketStream::IsOpen() const {
    return Current() != nullptr;
}

bool SocketStream::ConnectHost(std::string_view name, std::uint16_t port) {
    std::string host(name);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr ipv4{};
    if (inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr = ipv4;
        return ConnectAddress(reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An IPv6 address (also with a zone, "fe80::1%eth0") needs no look-up.
    in6_addr ipv6{};
    const auto zone = host.find('%');
    if (inet_pton(AF_INET6, host.substr(0, zone).c_str(), &ipv6) == 1) {
        hints.ai_flags = AI_NUMERICHOST;
    }
    addrinfo* results = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 ||
        results == nullptr) {
        SetSocketError(SOCKERR_INVALID_ARGUMENT);
        return false;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(results, &freeaddrinfo);
    bool first = true;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        sockaddr_storage target{};
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            entry->ai_addrlen > sizeof target) {
            continue;
        }
        std::memcpy(&target, entry->ai_addr, entry->ai_addrlen);
        // The port sits at the same place in both families' addresses.
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
        // A socket whose connect failed is not used again.
        if (!first && !ReplaceForFamily(entry->ai_family, true)) {
            return false;
        }
        first = false;
        if (ConnectAddress(reinterpret_cast<const sockaddr*>(&target), entry->ai_addrlen)) {
            return true;
        }
        if (GetSocketError() == ECANCELED || GetSocketError() == EBADF) {
            return false;
        }
    }
    if (first) {
        SetSocketError(SOCKERR_INVALID_ARGUMENT);
    }
    return false;
}

bool SocketStream::ReplaceForFamily(int family, bool fresh) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    int current = 0;
    int type = SOCK_STREAM;
    socklen_t length = sizeof current;
    if (::getsockopt(handle->descriptor, SOL_SOCKET, SO_DOMAIN, &current, &length) != 0) {
        current = 0;
    }
    length = sizeof type;
    if (::getsockopt(handle->descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        type = SOCK_STREAM;
    }
    if (current == family && !fresh) {
        return true;
    }
    const int descriptor = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        SetSocketError(errno);
        return false;
    }
    return Install(descriptor, true);
}

namespace {

// SO_SNDTIMEO: how long a send (and a blocking connect) may wait; zero: for ever.
bool SetSendTimeoutOn(int descriptor, std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    const timeval limit{static_cast<time_t>(seconds.count()),
                        static_cast<suseconds_t>(micros.count())};
    return ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace

bool SocketStream::ConnectAddress(const sockaddr* address, socklen_t length) {
    if (address == nullptr || !ReplaceForFamily(address->sa_family, false)) {
        if (address == nullptr) {
            SetSocketError(EINVAL);
        }
        return false;
    }
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    // The send timeout bounds a blocking connect too; it fails with
    // EINPROGRESS when the time is up. The socket's sends never time out.
    const std::chrono::milliseconds deadline = connectDeadline_;
    const bool bounded = deadline.count() > 0 && SetSendTimeoutOn(handle->descriptor, deadline);
    const bool connected = ::connect(handle->descriptor, address, length) == 0;
    const int error = errno;
    if (bounded) {
        SetSendTimeoutOn(handle->descriptor, std::chrono::milliseconds(0));
    }
    if (!connected) {
        // An interrupted connect goes on in the background; it is not restarted.
        SetSocketError(bounded && (error == EINPROGRESS || error == EAGAIN) ? ETIMEDOUT : error);
        return false;
    }
    return true;
}

namespace {

// ReadLine looks at up to this many bytes at a time.
constexpr std::size_t kReadLinePiece = 512;

using Clock = std::chrono::steady_clock;

// When a reply with `deadline` (zero: none) that starts now must be complete.
std::optional<Clock::time_point> ReplyEnd(std::chrono::milliseconds deadline) {
    if (deadline.count() <= 0) {
        return std::nullopt;
    }
    return Clock::now() + deadline;
}

// Waits until `descriptor` has something to read (or is shut down, which a
// recv then reports) or `end` passes: then false with ETIMEDOUT.
bool WaitReadable(int descriptor, const std::optional<Clock::time_point>& end) {
    if (!end) {
        return true;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now());
        if (left.count() <= 0) {
            SetSocketError(ETIMEDOUT);
            return false;
        }
        pollfd wait{descriptor, POLLIN, 0};
        const int ready = ::poll(
            &wait, 1,
            static_cast<int>(std::min<long long>(left.count(), std::numeric_limits<int>::max())));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            SetSocketError(errno);
            return false;
        }
    }
}

long SendOn(int descriptor, const void* data, std::size_t n, int flags) {
    for (;;) {
        const ssize_t sent = ::send(descriptor, data, n, flags | MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<long>(sent);
        }
        if (errno != EINTR) {
            SetSocketError(errno);
            return -1;
        }
    }
}

long ReceiveOn(int descriptor, void* buffer, std::size_t n, int flags) {
    for (;;) {
        const ssize_t received = ::recv(descriptor, buffer, n, flags);
        if (received >= 0) {
            return static_cast<long>(received);
        }
        if (errno != EINTR) {
            SetSocketError(errno);
            return -1;
        }
    }
}

}  // namespace

long SocketStream::SendSome(const void* data, std::size_t n, int flags) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return -1;
    }
    return SendOn(handle->descriptor, data, n, flags);
}

long SocketStream::ReceiveSome(void* buffer, std::size_t n, int flags) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return -1;
    }
    return ReceiveOn(handle->descriptor, buffer, n, flags);
}

void SocketStream::Release(const HandlePtr& handle) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (handle_ != handle) {
            return;
        }
        Swap(nullptr);
    }
    ::shutdown(handle->descriptor, SHUT_RDWR);
}

bool SocketStream::SendAll(const void* data, std::size_t n) {
    if (n == 0) {
        return true;
    }
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const long sent = SendOn(handle->descriptor, bytes, n, 0);
        if (sent <= 0) {
            if (sent == 0) {
                SetSocketError(ECONNRESET);
            }
            Release(handle);
            return false;
        }
        bytes += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SocketStream::ReceiveAllOn(const HandlePtr& handle, void* buffer, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const auto end = ReplyEnd(replyDeadline_);
    while (n > 0) {
        if (!WaitReadable(handle->descriptor, end)) {
            Release(handle);
            return false;
        }
        const long received = ReceiveOn(handle->descriptor, bytes, n, 0);
        if (received <= 0) {
            if (received == 0) {
                SetSocketError(ECONNRESET);
            }
            Release(handle);
            return false;
        }
        bytes += received;
        n -= static_cast<std::size_t>(received);
    }
    return true;
}

bool SocketStream::ReceiveAll(void* buffer, std::size_t n) {
    if (n == 0) {
        return true;
    }
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    return ReceiveAllOn(handle, buffer, n);
}

bool SocketStream::ReadLine(char* buffer, std::size_t size, std::string_view terminator,
                            std::size_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    if (buffer == nullptr || size == 0 || terminator.empty()) {
        SetSocketError(EINVAL);
        return false;
    }
    std::memset(buffer, 0, size);
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    // Looks at what has arrived without taking it, then takes exactly the
    // bytes up to the terminator: a piece at a time, never past the line.
    std::size_t length = 0;
    std::size_t consumed = 0;
    std::array<char, kReadLinePiece> piece{};
    const auto end = ReplyEnd(replyDeadline_);
    for (;;) {
        if (consumed >= size - 1) {
            SetSocketError(EMSGSIZE);
            return false;
        }
        if (!WaitReadable(handle->descriptor, end)) {
            return false;
        }
        const std::size_t want = std::min(size - 1 - consumed, piece.size());
        const long peeked = ReceiveOn(handle->descriptor, piece.data(), want, MSG_PEEK);
        if (peeked < 1) {
            if (peeked == 0) {
                SetSocketError(ECONNRESET);
            }
            return false;
        }
        std::size_t take = static_cast<std::size_t>(peeked);
        bool complete = false;
        for (std::size_t i = 0; i < static_cast<std::size_t>(peeked); ++i) {
            if (piece[i] == '\0') {
                continue;  // dropped from the text, but counted as received
            }
            buffer[length++] = piece[i];
            if (length >= terminator.size() && std::string_view(buffer + length - terminator.size(),
                                                                terminator.size()) == terminator) {
                take = i + 1;
                complete = true;
                break;
            }
        }
        const long taken = ReceiveOn(handle->descriptor, piece.data(), take, MSG_WAITALL);
        if (taken != static_cast<long>(take)) {
            if (taken >= 0) {
                SetSocketError(ECONNRESET);
            }
            return false;
        }
        consumed += take;
        if (received != nullptr) {
            *received = consumed;
        }
        if (complete) {
            return true;
        }
    }
}

bool SocketStream::SetSendTimeout(std::chrono::milliseconds deadline) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    if (!SetSendTimeoutOn(handle->descriptor, deadline)) {
        SetSocketError(errno);
        return false;
    }
    return true;
}

bool SocketStream::SetKeepAlive(const KeepAlive& keepAlive) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    const int on = 1;
    const int idle = static_cast<int>(keepAlive.idle.count());
    const int interval = static_cast<int>(keepAlive.interval.count());
    const auto unacknowledged = static_cast<unsigned int>(keepAlive.unacknowledged.count());
    const int descriptor = handle->descriptor;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive.probes,
                     sizeof keepAlive.probes) != 0 ||
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged,
                     sizeof unacknowledged) != 0) {
        SetSocketError(errno);
        return false;
    }
    return true;
}

bool SocketStream::ShutdownSocket(int how) {
    const HandlePtr handle = Current();
    if (!handle) {
        SetSocketError(EBADF);
        return false;
    }
    if (::shutdown(handle->descriptor, how) != 0) {
        SetSocketError(errno);
        return false;
    }
    return true;
}

bool SocketStream::CloseSocket() {
    HandlePtr handle;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        handle = Swap(nullptr);
    }
    if (handle) {
        // Wakes any thread blocked on the socket; the descriptor closes when
        // the last of them lets go of the handle.
        ::shutdown(handle->descriptor, SHUT_RDWR);
    }
    return true;
}
