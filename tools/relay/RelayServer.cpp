/*
 * Runs the console listener. Start binds an IPv4 socket, creates a non-blocking pipe and launches
 * one accepting thread that polls both. That thread adds accepted consoles to a mutex-guarded list
 * of ConsoleConnection objects. On each wake-up, or at least every 200 ms, it closes consoles
 * stuck signing in and joins and drops those that have finished. Stop sets the stopping flag,
 * writes a byte to the pipe to wake the poll, joins the thread, then closes and joins every
 * remaining connection itself. All connections share the entry-id counter and the account states.
 */
#include "tools/relay/RelayServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/relay/RelayLog.h"

namespace {

constexpr int kListenBacklog = 1024;
// How often the accepting thread looks after overdue sign-ins and ended
// connections when nothing connects.
constexpr int kMaintenanceIntervalMs = 200;

// The message is built from errno, so this must be called before anything else can change errno.
std::string SystemError(const std::string& what) {
    return what + ": " + std::system_category().message(errno);
}

}  // namespace

RelayServer::RelayServer(const RelayConfig& config, RelayLog& log) : config_(config), log_(log) {}

RelayServer::~RelayServer() {
    Stop();
}

bool RelayServer::Start(const RelayOptions& options, std::string& error) {
    // The options are kept so that Accept and Maintain apply the limits given to this Start.
    options_ = options;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + options.address;
        return false;
    }
    // SOCK_CLOEXEC keeps the listening descriptor from being inherited across exec.
    listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ < 0) {
        error = SystemError("socket");
        return false;
    }
    // SO_REUSEADDR lets a restarted relay bind the same port while old connections linger. A
    // failure of setsockopt is ignored.
    const int on = 1;
    ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenSocket_, kListenBacklog) != 0) {
        // The socket is closed and reset to -1 so that Stop and the destructor find nothing left
        // to close.
        error = SystemError("listen on " + options.address + ":" + std::to_string(options.port));
        ::close(listenSocket_);
        listenSocket_ = -1;
        return false;
    }
    // The bound address is read back so that a request for port 0 reports the port the system
    // actually chose.
    socklen_t length = sizeof address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    int wake[2] = {-1, -1};
    // The pipe exists only to wake the accepting thread's poll from Stop. It is non-blocking so
    // that writing the wake byte never stalls Stop.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = SystemError("pipe");
        ::close(listenSocket_);
        listenSocket_ = -1;
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // This is reset so a stopped server can start again. It must be false before the thread
    // starts, or AcceptLoop would leave at once.
    stopping_ = false;
    if (!acceptor_.Start([this] { AcceptLoop(); })) {
        error = "no thread for accepting";
        // Stop closes the socket and the pipe here. Its join does nothing because no thread
        // started.
        Stop();
        return false;
    }
    log_.Line("listening on " + options.address + ":" + std::to_string(port_));
    return true;
}

void RelayServer::Stop() {
    // The flag is set before the wake byte is written, so the woken thread sees it when poll
    // returns.
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
    // After Join nothing accepts new consoles, so Maintain(true) can close and join every
    // connection without new ones arriving.
    acceptor_.Join();
    Maintain(true);
    // Stop can run twice, once explicitly and once from the destructor. Resetting each descriptor
    // to -1 makes the second run close nothing.
    for (int* descriptor : {&listenSocket_, &wakeRead_, &wakeWrite_}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
}

void RelayServer::AcceptLoop() {
    while (!stopping_) {
        pollfd waits[2] = {{listenSocket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(waits, 2, kMaintenanceIntervalMs);
        // The flag is checked again after poll, so a wake from Stop ends the loop without
        // accepting or maintaining.
        if (stopping_) {
            break;
        }
        if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
            Accept();
        }
        // Maintenance runs after every wake, whether a console arrived or the 200 ms interval ran
        // out.
        Maintain(false);
    }
}

void RelayServer::Accept() {
    const int descriptor = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) {
        // Out of descriptors or a connection gone before accept: the next
        // round tries again.
        const int failure = errno;
        // EAGAIN, EINTR and ECONNABORTED are routine and not logged. Every other failure is
        // logged.
        if (failure != EAGAIN && failure != EINTR && failure != ECONNABORTED) {
            log_.Line(SystemError("accept"));
        }
        if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM) {
            // The pending connection stays readable: pause instead of spinning.
            ::poll(nullptr, 0, kMaintenanceIntervalMs);
        }
        return;
    }
    // Records are small and each is one send: no waiting for more to join them.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A number is taken before the limit check, so refused consoles also use one and no number
    // appears twice in the log.
    const int number = nextNumber_++;
    {
        std::lock_guard lock(mutex_);
        // The count includes ended connections that Maintain has not yet removed. With maxConsoles
        // 4096 and 4096 listed, the next console is closed.
        if (connections_.size() >= options_.maxConsoles) {
            ::close(descriptor);
            log_.Line("console " + std::to_string(number) +
                      " refused: " + std::to_string(options_.maxConsoles) + " consoles connected");
            return;
        }
    }
    // Every connection gets the shared entry-id counter and the shared account states, which is
    // what keeps ids unique across consoles.
    auto connection =
        std::make_shared<ConsoleConnection>(number, config_, nextEntryId_, states_, log_);
    // The stall is set before the connection's threads start, so it applies from the start.
    if (stallNew_) {
        connection->Stall(true);
    }
    if (!connection->Start(descriptor)) {
        log_.Line("console " + std::to_string(number) + " refused: no thread");
        return;
    }
    log_.Line("console " + std::to_string(number) + " connected");
    // A connection is listed only after a successful Start, so every listed connection has threads
    // that Maintain can join.
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
}

void RelayServer::Maintain(bool all) {
    // One timestamp serves the whole pass, so every connection is judged against the same moment.
    const auto now = ConsoleConnection::Clock::now();
    std::vector<std::shared_ptr<ConsoleConnection>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_) {
            // With the default 30 s timeout, a console still signing in 30.1 s after it was
            // accepted is closed on the next pass, at most about 200 ms later.
            const bool overdue =
                connection->CurrentPhase() == ConsoleConnection::Phase::SigningIn &&
                now - connection->AcceptedAt() > options_.signInTimeout;
            if (overdue) {
                log_.Line("console " + std::to_string(connection->Number()) +
                          ": sign-in took too long");
            }
            if (all || overdue) {
                // Whether a connection closed here is removed in this same pass depends on
                // Finished, which is checked just below.
                connection->Close();
            }
        }
        // Unfinished connections stay at the front in their original order, so Consoles remains
        // oldest first, and the rest move to the tail. With `all`, every connection goes to the
        // tail.
        const auto firstEnded = std::stable_partition(
            connections_.begin(), connections_.end(),
            [all](const auto& connection) { return !all && !connection->Finished(); });
        ended.assign(std::make_move_iterator(firstEnded),
                     std::make_move_iterator(connections_.end()));
        connections_.erase(firstEnded, connections_.end());
    }
    // By this point the list no longer holds these connections, so Consoles and FindConsole never
    // return one that is being joined.
    for (auto& connection : ended) {
        connection->Join();  // outside the lock: the threads may still be ending
    }
}

std::vector<std::shared_ptr<ConsoleConnection>> RelayServer::Consoles() const {
    std::lock_guard lock(mutex_);
    // A copy of the pointers is returned, so callers can use the connections after the lock is
    // released, and each stays alive while held.
    return connections_;
}

std::shared_ptr<ConsoleConnection> RelayServer::FindConsole(int number) const {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(connections_, number, &ConsoleConnection::Number);
    return found == connections_.end() ? nullptr : *found;
}

std::shared_ptr<ConsoleConnection> RelayServer::FindEntryOwner(std::int32_t id) const {
    // This iterates a snapshot rather than holding mutex_, so HasEntry runs without the lock. A
    // console added meanwhile is not searched.
    for (const auto& connection : Consoles()) {
        if (connection->HasEntry(id)) {
            return connection;
        }
    }
    return nullptr;
}
