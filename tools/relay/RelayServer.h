#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/relay/AccountStates.h"
#include "tools/relay/ConsoleConnection.h"
#include "tools/relay/RelayConfig.h"
#include "tools/relay/WorkerThread.h"

class RelayLog;

struct RelayOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 443;  // 0: any free port (see RelayServer::Port)
    // Connections beyond this are closed as soon as they are accepted.
    std::size_t maxConsoles = 4096;
    // A console that has not finished signing in by then is closed.
    std::chrono::milliseconds signInTimeout = std::chrono::seconds(30);
};

// The development relay's listening side: accepts consoles on one IPv4
// address and port, gives each its ConsoleConnection, closes those that
// take too long to sign in, and forgets those that have ended. Entry ids are
// unique across all consoles. What an account holds outlives its consoles
// (States), also over Stop and Start.
//
// Threads: one accepting thread, plus the connections' own. Every public
// operation may be called from any thread; Stop closes every connection and
// waits for all threads.
class RelayServer {
public:
    // `config` and `log` must outlive the server.
    RelayServer(const RelayConfig& config, RelayLog& log);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds, listens and starts accepting. On failure `error` says why and
    // nothing runs.
    bool Start(const RelayOptions& options, std::string& error);
    // The port listened on (the one chosen when the options asked for 0).
    std::uint16_t Port() const { return port_; }
    const RelayConfig& Config() const { return config_; }
    void Stop();

    // The consoles not yet ended, oldest first.
    std::vector<std::shared_ptr<ConsoleConnection>> Consoles() const;
    std::shared_ptr<ConsoleConnection> FindConsole(int number) const;
    // The console that has entry `id`, or null.
    std::shared_ptr<ConsoleConnection> FindEntryOwner(std::int32_t id) const;

    // What accounts hold while none of their consoles is connected.
    AccountStates& States() { return states_; }
    // Operator: connections accepted from now on are stalled (or no longer).
    void StallNewConsoles(bool stall) { stallNew_ = stall; }
    bool StallingNewConsoles() const { return stallNew_.load(); }

private:
    void AcceptLoop();
    void Accept();
    // Closes overdue sign-ins and joins ended connections (all with `all`).
    void Maintain(bool all);

    const RelayConfig& config_;
    RelayLog& log_;
    RelayOptions options_;
    std::uint16_t port_ = 0;
    int listenSocket_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int32_t> nextEntryId_{1001};
    std::atomic<bool> stallNew_{false};
    AccountStates states_{config_, nextEntryId_};
    int nextNumber_ = 1;  // accepting thread only

    mutable std::mutex mutex_;  // guards connections_
    std::vector<std::shared_ptr<ConsoleConnection>> connections_;
    WorkerThread acceptor_;
};
