#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/relay/CustomerSimulation.h"
#include "tools/relay/RelayConfig.h"
#include "tools/relay/WorkerThread.h"
#include "transport/SecureChannel.h"

class AccountStates;
class RelayLog;

// One console connected to the relay, from the accepted socket to its close.
//
// Two threads of its own: the reader runs the key exchange (the relay sends
// the session key), the sign-in exchange, and then reads the console's
// requests for as long as the connection stands; it never waits on a send of
// the running phase. The writer starts with the running phase and sends
// everything the console is to receive, in order: answers to its requests,
// the customers' scheduled changes (it sleeps until the next one is due) and
// what the operator triggers.
//
// A console that signs in takes what its account held when its last console
// went (AccountStates): the same entries, announced again as they stand.
// When the connection ends, what it holds is parked there for the next.
//
// Whatever the console does costs only this connection: a broken or garbled
// exchange, an unknown request code, or a memo length above kMaxMemoLength
// closes it; a console that stops reading holds up only its own writer.
//
// Threads: every public operation may be called from any thread. Close makes
// both threads end soon; Join waits for them.
class ConsoleConnection {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::int32_t kMaxMemoLength = 64 * 1024;
    static_assert(kMaxMemoLength >= DetailsHeader::kMaxMemoLength,
                  "the relay takes the longest memo the console sends");

    enum class Phase { SigningIn, Running, Closed };

    // What the console last sent as the details of one of its entries.
    struct DetailsView {
        SessionDetails details;
        std::string memo;
    };

    // `config`, `nextId`, `states` and `log` must outlive the connection.
    ConsoleConnection(int number, const RelayConfig& config, std::atomic<std::int32_t>& nextId,
                      AccountStates& states, RelayLog& log);
    // Closes and joins.
    ~ConsoleConnection();
    ConsoleConnection(const ConsoleConnection&) = delete;
    ConsoleConnection& operator=(const ConsoleConnection&) = delete;

    // Takes over an accepted socket and starts the reader. False (and the
    // descriptor is closed) when no thread can be started.
    bool Start(int descriptor);
    // Ends the connection: both threads return soon.
    void Close();
    // Operator: a stalled connection neither reads nor sends (one record the
    // reader was already waiting for may still be read) until it is resumed;
    // one stalled before its key exchange says nothing at all.
    void Stall(bool stalled);
    bool Stalled() const;
    // The threads have ended; Join then returns at once.
    bool Finished() const { return finished_.load(); }
    void Join();

    int Number() const { return number_; }
    Phase CurrentPhase() const;
    Clock::time_point AcceptedAt() const { return acceptedAt_; }
    // The ID the console signed in as (empty before sign-in).
    std::string SupporterId() const;

    // Operator: each is false when the console is not in the running phase
    // (or has no such entry); otherwise the event is queued for the writer.
    bool Post(OutgoingEvent event);
    bool SetStatus(std::int32_t id, std::int16_t state);
    bool SendServerTag(std::int32_t id, std::int32_t value);
    std::int32_t AddEntry(EntryKind kind, std::string accessCode);  // 0 when refused

    bool HasEntry(std::int32_t id) const;
    std::vector<CustomerSimulation::EntryView> Entries() const;
    std::optional<DetailsView> LastDetails(std::int32_t id) const;

private:
    using Change =
        std::function<bool(CustomerSimulation&, Clock::time_point, std::vector<OutgoingEvent>&)>;

    void RunReader();
    // Waits while the connection is stalled; false once it is closed.
    bool WaitWhileStalled();
    bool ReadRequests();
    bool ReadDetails(std::int32_t memoLength);
    void RunWriter();
    // Applies `change` to the simulation of a running console and queues
    // what it produced.
    bool Simulate(const Change& change);
    void Log(const std::string& text) const;

    const int number_;
    const RelayConfig& config_;
    std::atomic<std::int32_t>& nextId_;
    AccountStates& states_;
    RelayLog& log_;
    const Clock::time_point acceptedAt_;
    SecureChannel channel_;

    mutable std::mutex mutex_;  // guards everything below it
    std::condition_variable wake_;
    Phase phase_ = Phase::SigningIn;
    std::string supporterId_;
    bool stalled_ = false;
    const RelayAccount* account_ = nullptr;  // once signed in
    std::unique_ptr<CustomerSimulation> simulation_;
    std::deque<OutgoingEvent> outbox_;
    std::map<std::int32_t, DetailsView> details_;

    std::atomic<bool> finished_{false};
    WorkerThread reader_;
    WorkerThread writer_;
};
