/*
 * Builds the readable account of one connection attempt and keeps it current under a mutex. The
 * connecting thread calls Begin, then BeginTry and EndTry for each route and BeginStep and EndStep
 * for each later step, then Finish; EndTry and EndStep close the newest entry only while it is
 * still open. Readers take Snapshot for formatting or Current for a progress display, each copied
 * out under the same lock.
 */
#include "transport/ConnectionRecord.h"

#include <ctime>

#include "platform/SocketError.h"

namespace {

// Every other type, PROXY_DIRECT included, reads as "direct".
const char* KindName(int type) {
    switch (type) {
        case PROXY_SOCKS4:
            return "SOCKS4 proxy";
        case PROXY_SOCKS4A:
            return "SOCKS4a proxy";
        case PROXY_SOCKS5:
            return "SOCKS5 proxy";
        case PROXY_HTTP:
            return "HTTP proxy";
        case PROXY_HTTP_RELAY:
            return "HTTP relay proxy";
        default:
            return "direct";
    }
}

// host:port, an IPv6 host in brackets.
std::string HostAndPort(const std::string& host, std::uint16_t port) {
    // A colon marks an IPv6 literal unless the host already starts with a bracket: "::1" and 22
    // give "[::1]:22". front() is reached only after a colon was found, so it never runs on an
    // empty host.
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Milliseconds(std::chrono::milliseconds elapsed) {
    return std::to_string(elapsed.count()) + " ms";
}

std::string LocalTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r fills local instead of a shared buffer, so concurrent Format calls do not
    // disturb each other.
    localtime_r(&seconds, &local);
    char text[32] = {};
    // strftime returns how many characters it wrote, so the string holds exactly the stamp; a zero
    // return gives an empty string.
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)};
}

// Durations use the steady clock, so changes of the wall clock do not distort them.
std::chrono::milliseconds Since(RecordedAttempt::Clock::time_point began) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(RecordedAttempt::Clock::now() -
                                                                 began);
}

}  // namespace

std::string ConnectionRoute::Describe() const {
    std::string text = KindName(type);
    // Only a direct route says "to", since its host is the target itself.
    text += type == PROXY_DIRECT ? " to " : " ";
    text += HostAndPort(host, port);
    if (withCredentials) {
        text += " with credentials";
    }
    return text;
}

ConnectionRoute ConnectionRoute::Of(const ProxyEntry& entry, std::string_view targetHost,
                                    std::uint16_t targetPort) {
    ConnectionRoute route;
    route.type = entry.Type();
    if (route.type == PROXY_DIRECT) {
        route.host = std::string(targetHost);
        route.port = targetPort;
    } else {
        route.host = entry.Host();
        route.port = entry.Port();
        // A direct route never reports credentials.
        route.withCredentials = entry.UseCredentials() != 0;
    }
    return route;
}

std::string DescribeSocketError(int error, int cause) {
    std::string text = "error " + std::to_string(error) + " (" + SocketErrorText(error);
    // The cause is added only when it says something new: non-zero and different from error.
    if (cause != 0 && cause != error) {
        text += ": " + SocketErrorText(cause);
    }
    return text + ")";
}

std::optional<ConnectionRoute> RecordedAttempt::Connected() const {
    for (const Try& attempt : tries) {
        // The first finished try that reached Open wins.
        if (attempt.finished && attempt.reached == TunnelStage::Open) {
            return attempt.route;
        }
    }
    return std::nullopt;
}

std::string RecordedAttempt::Format() const {
    std::string text = LocalTime(started) + " connecting to " + target + "\n";
    for (const Try& attempt : tries) {
        text += "  " + attempt.route.Describe() + ": ";
        const std::chrono::milliseconds elapsed =
            attempt.finished ? attempt.elapsed : Since(attempt.began);
        if (!attempt.finished) {
            text += "under way for " + Milliseconds(elapsed) + "\n";
            continue;
        }
        if (attempt.reached == TunnelStage::Open) {
            text += "connected in " + Milliseconds(elapsed) + "\n";
            continue;
        }
        const bool proxy = attempt.route.type != PROXY_DIRECT;
        // Handshake means the TCP connection to the proxy stood and the proxy protocol failed; any
        // other stage short of Open is reported as a TCP failure, named by whether a proxy was in
        // the way.
        text += attempt.reached == TunnelStage::Handshake ? "proxy handshake"
                : proxy                                   ? "TCP connect to the proxy"
                                                          : "TCP connect";
        text += " failed after " + Milliseconds(elapsed) + ": " +
                DescribeSocketError(attempt.error, attempt.cause);
        if (!attempt.answer.empty()) {
            text += "; the proxy answered \"" + attempt.answer + "\"";
        }
        text += "\n";
    }
    for (const Step& step : steps) {
        text += "  " + step.name + ": ";
        if (!step.finished) {
            text += "under way for " + Milliseconds(Since(step.began)) + "\n";
        } else if (step.outcome.empty()) {
            text += "done in " + Milliseconds(step.elapsed) + "\n";
        } else {
            text += step.outcome + " after " + Milliseconds(step.elapsed);
            // Step errors carry no cause, so only the code's own text is shown.
            if (step.error != 0) {
                text += ": " + DescribeSocketError(step.error, 0);
            }
            text += "\n";
        }
    }
    text += "  result: " + (result.empty() ? std::string("under way") : result) + "\n";
    return text;
}

void ConnectionRecord::Begin(std::string target) {
    const std::lock_guard lock(mutex_);
    // Assigning a fresh struct drops the previous attempt's tries, steps and result.
    attempt_ = RecordedAttempt();
    attempt_.started = std::chrono::system_clock::now();
    attempt_.target = std::move(target);
}

void ConnectionRecord::BeginTry(ConnectionRoute route) {
    const std::lock_guard lock(mutex_);
    RecordedAttempt::Try& attempt = attempt_.tries.emplace_back();
    attempt.route = std::move(route);
    attempt.began = Clock::now();
}

void ConnectionRecord::EndTry(int error, TunnelStage reached, int cause, std::string answer) {
    const std::lock_guard lock(mutex_);
    // Ignored when no try is open, so a stray or repeated EndTry cannot overwrite a finished one.
    if (attempt_.tries.empty() || attempt_.tries.back().finished) {
        return;
    }
    RecordedAttempt::Try& attempt = attempt_.tries.back();
    attempt.error = error;
    attempt.reached = reached;
    attempt.cause = cause;
    attempt.answer = std::move(answer);
    attempt.elapsed = Since(attempt.began);
    attempt.finished = true;
}

void ConnectionRecord::BeginStep(std::string name) {
    const std::lock_guard lock(mutex_);
    RecordedAttempt::Step& step = attempt_.steps.emplace_back();
    step.name = std::move(name);
    step.began = Clock::now();
}

void ConnectionRecord::EndStep(int error, std::string outcome) {
    const std::lock_guard lock(mutex_);
    if (attempt_.steps.empty() || attempt_.steps.back().finished) {
        return;
    }
    RecordedAttempt::Step& step = attempt_.steps.back();
    step.error = error;
    step.outcome = std::move(outcome);
    step.elapsed = Since(step.began);
    step.finished = true;
}

void ConnectionRecord::Finish(std::string result) {
    const std::lock_guard lock(mutex_);
    attempt_.result = std::move(result);
}

RecordedAttempt ConnectionRecord::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return attempt_;
}

ConnectionRecord::Activity ConnectionRecord::Current() const {
    const std::lock_guard lock(mutex_);
    Activity activity;
    // Once finished, the attempt reports nothing waiting, even if a try or step was left open.
    if (!attempt_.result.empty()) {
        return activity;
    }
    // An open step takes precedence over an open try.
    if (!attempt_.steps.empty() && !attempt_.steps.back().finished) {
        activity.waiting = true;
        activity.step = attempt_.steps.back().name;
        activity.waited = Clock::now() - attempt_.steps.back().began;
    } else if (!attempt_.tries.empty() && !attempt_.tries.back().finished) {
        activity.waiting = true;
        activity.trying = true;
        activity.route = attempt_.tries.back().route;
        activity.waited = Clock::now() - attempt_.tries.back().began;
    }
    return activity;
}
