#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

// Starts the socket library. POSIX sockets need no start-up, so this only
// arranges that a write to a closed connection never raises SIGPIPE, and
// succeeds.
bool StartupSockets();

// The IPv4 address of `name` in network byte order: a dotted-decimal address
// is taken as it is, with no look-up; otherwise the first IPv4 address of a
// host-name look-up. INADDR_NONE when both fail.
std::uint32_t ResolveHost(std::string_view name);

// How the system watches an established connection that may have died
// without a word (a peer switched off, a NAT or firewall that forgot the
// connection): after `idle` without traffic it probes the peer every
// `interval`, and data sent but not acknowledged for `unacknowledged` (zero:
// the system's own limit, about a quarter of an hour) ends the connection;
// so do unanswered probes, after `probes` of them, or, when `unacknowledged`
// is set, once that time has passed since the peer was last heard. A
// connection ended so fails every call waiting on it with ETIMEDOUT.
struct KeepAlive {
    std::chrono::seconds idle;
    std::chrono::seconds interval;
    int probes;
    std::chrono::milliseconds unacknowledged;
};

// One blocking TCP socket (IPv4 or IPv6) with exact-length send and receive
// and a line reader. Every operation reports failure by its result and leaves the reason
// in the calling thread's socket error (platform/SocketError.h): the errno
// value of the failed call or one of the program's own codes. Nothing throws.
//
// Threads: one thread may send while another receives; two senders or two
// receivers at once are not supported. CloseSocket may be called from any
// thread at any time, also while another thread is blocked in connect, send
// or receive on this stream: it shuts the socket down at once, which makes
// those calls return, and the descriptor itself is closed only when the last
// call still using it has returned. So a racing thread never operates on a
// closed descriptor number that the process may meanwhile have reused.
class SocketStream {
public:
    SocketStream();
    // Closes the socket if one was ever created.
    virtual ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Opens a new AF_INET socket of `type` (SOCK_STREAM for every use in the
    // console), replacing (closing) any socket held. On failure the stream
    // holds no socket. ConnectHost and ConnectAddress change it to AF_INET6
    // when the peer is an IPv6 address.
    bool CreateSocket(int type = SOCK_STREAM);

    // Connects to `name` at `port`. A dotted IPv4 address or an IPv6 address
    // (brackets allowed) is used as it is, without a look-up; a host name is
    // looked up for both address families and its addresses are tried in the
    // resolver's order, each on a fresh socket, until one connects. A name
    // that does not resolve fails with SOCKERR_INVALID_ARGUMENT and no
    // connect; when every address fails, the last connect's error stays.
    bool ConnectHost(std::string_view name, std::uint16_t port);
    // One blocking connect. When the address is of another family than the
    // socket, the socket is first replaced by a new one of that family (and
    // the same type); after CloseSocket from outside that fails with
    // ECANCELED. A failed connect leaves the socket open.
    bool ConnectAddress(const sockaddr* address, socklen_t length);

    // One send / recv call; returns its count (-1 on failure, 0 when the peer
    // has closed). Sends never raise SIGPIPE.
    long SendSome(const void* data, std::size_t n, int flags);
    long ReceiveSome(void* buffer, std::size_t n, int flags);

    // Sends exactly n bytes or fails; on failure the socket is closed.
    bool SendAll(const void* data, std::size_t n);
    // Receives exactly n bytes or fails; on failure (also when the peer
    // closes, reported as ECONNRESET) the socket is closed and a partial block
    // is never returned as success.
    bool ReceiveAll(void* buffer, std::size_t n);

    // Reads until the text ends with `terminator`; then `buffer` holds the
    // line with its terminator, NUL-terminated. A zero byte received is
    // dropped from the text but counts as received. Fails (EMSGSIZE) when
    // size - 1 bytes have been received without a terminator, or when a
    // receive fails; the socket stays open either way. Reads in pieces, but
    // nothing after the terminator. `received`, when given, is set to the
    // number of bytes taken from the socket.
    bool ReadLine(char* buffer, std::size_t size, std::string_view terminator,
                  std::size_t* received = nullptr);

    // A send that can hand no byte to the system for `deadline` fails
    // (EAGAIN) and, as any failed exact-length send, closes the socket. Zero
    // waits without end. Applies to the current socket only; set it after
    // connecting, since it bounds connect as well.
    bool SetSendTimeout(std::chrono::milliseconds deadline);
    // Watches the current socket's connection as `keepAlive` says.
    bool SetKeepAlive(const KeepAlive& keepAlive);
    // Deadlines; zero (the default) waits for ever. Each connect to one
    // address that has not completed within the connect deadline fails with
    // ETIMEDOUT (the next address, if any, is tried as after any failure).
    // Each ReceiveAll and ReadLine call fails with ETIMEDOUT when all it waits
    // for has not arrived within the reply deadline (ReceiveAll then closes
    // the socket, as on any failure). Set from any thread; a call under way
    // keeps the deadline it started with.
    void SetConnectDeadline(std::chrono::milliseconds deadline) { connectDeadline_ = deadline; }
    void SetReplyDeadline(std::chrono::milliseconds deadline) { replyDeadline_ = deadline; }
    std::chrono::milliseconds ReplyDeadline() const { return replyDeadline_.load(); }

    bool ShutdownSocket(int how);
    // Shuts both directions down and gives up the socket; any number of times,
    // from any thread. Always true.
    bool CloseSocket();

    // Whether the stream holds a socket (created and not yet closed).
    bool IsOpen() const;

    // Server side (development relay and tests; the console never calls it):
    // takes over an accepted, connected socket descriptor, which the stream
    // then owns. False when `descriptor` is negative.
    bool AdoptSocket(int descriptor);

protected:
    // Like CreateSocket, but refuses (false, ECANCELED) once CloseSocket has
    // been called from outside since the last CreateSocket: a connection
    // walk that retries on fresh sockets stops when the caller has given up.
    bool RecreateSocket();
    // Gives up the socket as a failed step does: like CloseSocket, but the
    // stream is not marked as given up, so RecreateSocket still works.
    void DropSocket();
    // Changes whenever the stream's socket does (made, taken over, closed or
    // given up), so a layer above can tell that bytes it kept belong to an
    // earlier connection.
    std::uint64_t ConnectionSerial() const;

private:
    // Owns one descriptor; closing it is deferred to the last user.
    struct Handle {
        explicit Handle(int fd) : descriptor(fd) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        const int descriptor;
    };
    using HandlePtr = std::shared_ptr<const Handle>;

    HandlePtr Current() const;
    // A new socket like the current one, of `family`, when the current one is
    // of another family or `fresh` is set; refused after CloseSocket.
    bool ReplaceForFamily(int family, bool fresh);
    // Makes `descriptor` the stream's socket, shutting down any older one.
    // With unlessAbandoned, refuses (and closes descriptor) after CloseSocket.
    bool Install(int descriptor, bool unlessAbandoned);

    // Gives up `handle` when it is still the stream's current one (a failed
    // exact-length loop closes the socket it used, never a newer one).
    void Release(const HandlePtr& handle);
    bool ReceiveAllOn(const HandlePtr& handle, void* buffer, std::size_t n);

    // Makes `handle` the stream's socket (null: none); returns the old one.
    // Called with mutex_ held.
    HandlePtr Swap(HandlePtr handle);

    std::atomic<std::chrono::milliseconds> connectDeadline_{};
    std::atomic<std::chrono::milliseconds> replyDeadline_{};

    mutable std::mutex mutex_;  // guards handle_, serial_ and abandoned_
    HandlePtr handle_;
    std::uint64_t serial_ = 0;  // counts the changes of handle_
    bool abandoned_ = false;    // CloseSocket was called since the last CreateSocket
    bool created_ = false;      // CreateSocket or AdoptSocket succeeded once
};
