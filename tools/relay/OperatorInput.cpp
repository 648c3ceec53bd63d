/*
 * Runs one thread that reads operator command lines from standard input and from clients of a Unix
 * socket, passes each line to commands_, and writes the reply back to where the line came from.
 * Start makes a non-blocking wake pipe, then the listening socket, then the thread, and calls Stop
 * to undo what was made when a step fails. Stop writes a byte to the pipe so the thread's poll
 * returns, joins the thread, then closes every descriptor except standard input and removes the
 * socket file.
 */
#include "tools/relay/OperatorInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/relay/OperatorCommands.h"
#include "tools/relay/RelayLog.h"

OperatorInput::~OperatorInput() {
    Stop();
}

bool OperatorInput::Start(bool readStandardInput, const std::filesystem::path& socketPath,
                          std::string& error) {
    int wake[2] = {-1, -1};
    // Non-blocking, so the write in Stop cannot block even when a byte is already waiting.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::system_category().message(errno);
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    if (readStandardInput) {
        // Replies to standard input go to standard output; a socket client uses its own descriptor
        // for both.
        sources_.push_back({STDIN_FILENO, STDOUT_FILENO, {}, false});
    }
    if (!socketPath.empty()) {
        // The socket is bound under a temporary name and renamed into place
        // once it listens, so whoever sees the file can connect at once.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath.string();
        const std::string pending = path + ".new";
        if (pending.size() >= sizeof address.sun_path) {
            error = "operator socket path too long: " + path;
            Stop();
            return false;
        }
        std::memcpy(address.sun_path, pending.c_str(), pending.size() + 1);
        struct stat existing {};
        // A path holding anything other than a socket is left alone; an old socket there is
        // replaced by the rename below.
        if (::lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
            error = "not replacing " + path + ": it is not a socket";
            Stop();
            return false;
        }
        ::unlink(pending.c_str());
        listenSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket file is made for its owner only.
        const mode_t previous = ::umask(0077);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        const bool bound =
            listenSocket_ >= 0 &&
            ::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::umask(previous);
        if (!bound || ::listen(listenSocket_, 4) != 0 ||
            ::rename(pending.c_str(), path.c_str()) != 0) {
            // errno is read here, before unlink and Stop can change it.
            error = "operator socket " + path + ": " + std::system_category().message(errno);
            ::unlink(pending.c_str());
            Stop();
            return false;
        }
        // Set only once the file is in place, so the Stop of a failed Start never unlinks a path
        // it did not create.
        socketPath_ = socketPath;
    }
    if (!thread_.Start([this] { Run(); })) {
        error = "no thread for operator input";
        Stop();
        return false;
    }
    return true;
}

void OperatorInput::Stop() {
    if (wakeWrite_ >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
    thread_.Join();
    for (const Source& source : sources_) {
        // Standard input is never closed, only dropped from the list.
        if (source.input != STDIN_FILENO) {
            ::close(source.input);
        }
    }
    sources_.clear();
    for (int* descriptor : {&listenSocket_, &wakeRead_, &wakeWrite_}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
    if (!socketPath_.empty()) {
        ::unlink(socketPath_.c_str());
        socketPath_.clear();
    }
}

void OperatorInput::Run() {
    for (;;) {
        std::vector<pollfd> waits;
        // The list is rebuilt on each pass because reading and accepting change sources_. The wake
        // pipe is always at index 0 and the listener, when there is one, at index 1, so
        // firstSource is 1 or 2.
        waits.push_back({wakeRead_, POLLIN, 0});
        if (listenSocket_ >= 0) {
            waits.push_back({listenSocket_, POLLIN, 0});
        }
        const std::size_t firstSource = waits.size();
        for (const Source& source : sources_) {
            waits.push_back({source.input, POLLIN, 0});
        }
        // Waits with no timeout. EINTR retries; any other error ends the thread with a log line
        // and leaves the sources open until Stop.
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_.Line(std::string("operator input: ") + std::system_category().message(errno));
            return;
        }
        // Any event on the wake pipe, including a hangup, ends the thread.
        if (waits[0].revents != 0) {
            return;  // Stop
        }
        // Sources first: accepting below may add to the list.
        std::vector<Source> kept;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const short events = waits[firstSource + i].revents;
            // A source with an event is read once. On end of file, a read error or a failed reply
            // it is dropped, and closed unless it is standard input.
            if (events == 0 || ReadFrom(sources_[i])) {
                kept.push_back(std::move(sources_[i]));
            } else if (sources_[i].input != STDIN_FILENO) {
                ::close(sources_[i].input);
            }
        }
        sources_ = std::move(kept);
        if (listenSocket_ >= 0 && waits[1].revents != 0) {
            const int client = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                std::size_t clients = 0;
                for (const Source& source : sources_) {
                    clients += source.input != STDIN_FILENO ? 1 : 0;
                }
                // Standard input does not count toward kMaxClients; a client over the limit gets
                // one non-blocking error line and is closed.
                if (clients >= kMaxClients) {
                    static const char kBusy[] = "error: too many operator connections\n";
                    ::send(client, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
                    ::close(client);
                } else {
                    sources_.push_back({client, client, {}, false});
                }
            }
        }
    }
}

bool OperatorInput::ReadFrom(Source& source) {
    char buffer[512];
    // Takes at most 512 bytes per call; a line can span several reads and is collected in
    // source.line.
    const ssize_t count = ::read(source.input, buffer, sizeof buffer);
    if (count < 0) {
        // EINTR and EAGAIN keep the source. Other errors and end of file drop it, so a last line
        // without '\n' is never run.
        return errno == EINTR || errno == EAGAIN;
    }
    if (count == 0) {
        return false;
    }
    for (ssize_t i = 0; i < count; ++i) {
        const char c = buffer[i];
        // Only '\n' ends a line; a '\r' before it stays in the line, and Words treats it as a
        // separator.
        if (c == '\n') {
            if (source.skipping) {
                source.skipping = false;
            } else if (!Reply(source, commands_.Execute(source.line))) {
                return false;
            }
            source.line.clear();
        } else if (!source.skipping) {
            // A line that reaches kMaxLine characters is discarded with one error reply, and the
            // rest up to the next newline is skipped, not run as a command of its own.
            if (source.line.size() >= kMaxLine) {
                source.line.clear();
                source.skipping = true;
                if (!Reply(source, "error: line longer than " + std::to_string(kMaxLine) +
                                       " characters\n")) {
                    return false;
                }
            } else {
                source.line += c;
            }
        }
    }
    return true;
}

bool OperatorInput::Reply(const Source& source, const std::string& text) {
    if (source.output == STDOUT_FILENO) {
        // A closed standard output loses the replies, not the commands.
        std::size_t written = 0;
        // Partial writes continue and EINTR retries; any other failure gives up on the rest of
        // this reply.
        while (written < text.size()) {
            const ssize_t count =
                ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
            if (count <= 0 && errno != EINTR) {
                break;
            }
            written += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        return true;
    }
    // A client that lets its replies pile up is dropped, never waited for.
    const ssize_t sent =
        ::send(source.output, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A short send counts as failure, so a client whose socket buffer is full is dropped.
    // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE.
    return sent == static_cast<ssize_t>(text.size());
}
