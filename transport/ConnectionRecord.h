#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/ProxyEntry.h"
#include "transport/ProxyStream.h"

// One way to a target: directly, or through one proxy.
struct ConnectionRoute {
    int type = PROXY_DIRECT;  // ProxyType
    std::string host;         // the proxy's; for a direct way, the target's
    std::uint16_t port = 0;
    bool withCredentials = false;  // credentials were offered to the proxy

    // "direct to 10.0.0.1:443", "HTTP proxy 10.0.0.5:3128",
    // "SOCKS5 proxy [2001:db8::1]:1080 with credentials".
    std::string Describe() const;
    // The route of a proxy entry (or, for a direct entry, of the target).
    static ConnectionRoute Of(const ProxyEntry& entry, std::string_view targetHost,
                              std::uint16_t targetPort);

    bool operator==(const ConnectionRoute&) const = default;
};

// One connection attempt as it happened: every way that was tried, how far
// each got and why it failed, then each step on the connection that stood
// (the key exchange and the steps of the layers above). It holds hosts,
// ports, error codes and timings only: never a user name, password, token,
// key or anything a record carries.
struct RecordedAttempt {
    using Clock = std::chrono::steady_clock;

    struct Try {
        ConnectionRoute route;
        TunnelStage reached = TunnelStage::Connect;
        int error = 0;       // a socket error code; 0 when the tunnel stood
        int cause = 0;       // the system's error behind `error`, 0 when none
        std::string answer;  // what a refusing proxy answered
        Clock::time_point began{};
        std::chrono::milliseconds elapsed{0};
        bool finished = false;
    };

    struct Step {
        std::string name;     // "key exchange", "version check", "sign-in"
        int error = 0;        // a socket error code when the connection failed
        std::string outcome;  // empty when it succeeded; else why not, in words
        Clock::time_point began{};
        std::chrono::milliseconds elapsed{0};
        bool finished = false;
    };

    std::chrono::system_clock::time_point started{};
    std::string target;  // "host:port"
    std::vector<Try> tries;
    std::vector<Step> steps;
    std::string result;  // empty while the attempt is under way

    // The route of the try whose tunnel stood, if one did.
    std::optional<ConnectionRoute> Connected() const;
    // The attempt as lines of text, each ending in a new line; the first
    // names the local time it started.
    std::string Format() const;
};

// "error 20000 (the TCP connection could not be made: Connection refused)".
std::string DescribeSocketError(int error, int cause);

// Records the attempt under way, for the user (the progress display while it
// runs, the failure message afterwards) and for the log.
//
// Threads: the connecting thread writes; any thread may read at any time.
class ConnectionRecord {
public:
    using Clock = RecordedAttempt::Clock;

    // Starts a new attempt at `target`, forgetting the last one.
    void Begin(std::string target);
    void BeginTry(ConnectionRoute route);
    void EndTry(int error, TunnelStage reached, int cause, std::string answer);
    void BeginStep(std::string name);
    // Ends the step under way; an empty outcome is success.
    void EndStep(int error, std::string outcome);
    // Ends the attempt with its result in words ("signed in", "cancelled").
    void Finish(std::string result);

    RecordedAttempt Snapshot() const;

    // What the attempt is waiting for now, for a progress display.
    struct Activity {
        bool waiting = false;      // false when no try or step is under way
        bool trying = false;       // a route is being tried (else a step runs)
        ConnectionRoute route;     // the route being tried
        std::string step;          // the step under way
        Clock::duration waited{};  // since the try or step began
    };
    Activity Current() const;

private:
    mutable std::mutex mutex_;
    RecordedAttempt attempt_;
};
