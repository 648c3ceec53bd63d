/*
 * Runs one console connection on two worker threads that share state under mutex_ and wake each
 * other through wake_. The reader waits out any stall, opens the secure channel, runs the sign-in
 * exchange, then takes the account's parked simulation or starts a new one, and queues its first
 * announcements before the writer exists. From then on the reader parses fixed-size request
 * records and applies each through Simulate, which changes the simulation under the lock and
 * appends its output to outbox_; operator calls use the same path. The writer drains outbox_ and
 * the simulation's due changes, sending outside the lock. On close the reader joins the writer and
 * parks the simulation back in AccountStates.
 */
#include "tools/relay/ConsoleConnection.h"

#include <unistd.h>

#include "tools/relay/AccountStates.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/SignInExchange.h"

ConsoleConnection::ConsoleConnection(int number, const RelayConfig& config,
                                     std::atomic<std::int32_t>& nextId, AccountStates& states,
                                     RelayLog& log)
    : number_(number),
      config_(config),
      nextId_(nextId),
      states_(states),
      log_(log),
      acceptedAt_(Clock::now()) {}

// Close comes first so that a reader or writer still running sees the Closed phase and returns;
// Join would otherwise wait on a thread that has no reason to stop.
ConsoleConnection::~ConsoleConnection() {
    Close();
    Join();
}

// Either failure sets finished_, so the owner sees an ended connection that never got threads;
// when AdoptSocket fails the descriptor is closed here, since the channel did not take it over.
bool ConsoleConnection::Start(int descriptor) {
    if (!channel_.AdoptSocket(descriptor)) {
        ::close(descriptor);
        finished_ = true;
        return false;
    }
    if (!reader_.Start([this] { RunReader(); })) {
        Close();
        finished_ = true;
        return false;
    }
    return true;
}

// The phase is set under the lock before the notify and before the socket is closed, so every
// thread woken by either already sees Closed.
void ConsoleConnection::Close() {
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Closed;
    }
    wake_.notify_all();
    channel_.CloseSocket();
}

// The notify lets WaitWhileStalled and the writer recheck stalled_ at once, so a resume takes
// effect without waiting for other traffic.
void ConsoleConnection::Stall(bool stalled) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    wake_.notify_all();
}

bool ConsoleConnection::Stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
}

// Returns false once the phase is Closed, whether or not the connection is still stalled, so a
// stalled connection can still be closed.
bool ConsoleConnection::WaitWhileStalled() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !stalled_ || phase_ == Phase::Closed; });
    return phase_ != Phase::Closed;
}

void ConsoleConnection::Join() {
    reader_.Join();
}

ConsoleConnection::Phase ConsoleConnection::CurrentPhase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

std::string ConsoleConnection::SupporterId() const {
    std::lock_guard lock(mutex_);
    return supporterId_;
}

void ConsoleConnection::Log(const std::string& text) const {
    log_.Line("console " + std::to_string(number_) + ": " + text);
}

// account stays null on every failure path, which is what keeps the request loop and the writer
// from starting; resumed only changes the sign-in log line.
void ConsoleConnection::RunReader() {
    const RelayAccount* account = nullptr;
    bool resumed = false;
    if (!WaitWhileStalled()) {
        Log("closed while stalled");
    } else if (!channel_.OpenChannel(SendSessionKey, nullptr, nullptr)) {
        Log("key exchange failed");
    } else {
        SignInExchange exchange(channel_, config_);
        account = exchange.Run();
        if (account == nullptr) {
            Log("sign-in failed: " + exchange.Failure());
        } else {
            // How the operator sees this console: as the account confirmed
            // it, else as it asked, else by its account's ID.
            std::string name = account->confirmedId;
            if (name.empty()) {
                name = !exchange.RequestedId().empty() ? exchange.RequestedId()
                       : !account->id.empty()          ? account->id
                                                       : std::string("(token)");
            }
            // Taken before mutex_ is locked, so the AccountStates lock is never acquired while
            // this connection's lock is held.
            std::unique_ptr<CustomerSimulation> kept = states_.Take(*account);
            std::lock_guard lock(mutex_);
            // Close may have run during the exchange; only a connection still signing in moves to
            // Running, otherwise the taken state goes straight back to the store.
            if (phase_ == Phase::SigningIn) {
                phase_ = Phase::Running;
                supporterId_ = name;
                account_ = account;
                std::vector<OutgoingEvent> initial;
                if (kept) {
                    simulation_ = std::move(kept);
                    // A resumed simulation re-announces its existing entries with their ids, tags
                    // and states, while a new one creates the account's configured initial
                    // entries.
                    simulation_->Resume(initial);
                    resumed = true;
                } else {
                    simulation_ = std::make_unique<CustomerSimulation>(*account, config_.customers,
                                                                       config_.codePage, nextId_);
                    simulation_->Start(Clock::now(), initial);
                }
                // These go into outbox_ before the writer starts, so the console receives its
                // entry list before any scheduled change or operator event.
                outbox_.insert(outbox_.end(), std::make_move_iterator(initial.begin()),
                               std::make_move_iterator(initial.end()));
            } else {
                states_.Park(*account, std::move(kept));
                account = nullptr;  // closed meanwhile
            }
        }
    }
    if (account != nullptr) {
        Log("signed in as \"" + SupporterId() + "\"" +
            (resumed ? ", with the entries its account holds" : ""));
        // The writer is started only after the phase is Running; its loop ends as soon as the
        // phase is anything else.
        if (writer_.Start([this] { RunWriter(); })) {
            ReadRequests();
        } else {
            Log("no thread for sending");
        }
    }
    // Close before joining the writer, so the writer leaves its loop; only after the join may the
    // simulation be moved out, since the writer uses it under the lock.
    Close();
    writer_.Join();
    {
        std::lock_guard lock(mutex_);
        if (simulation_) {
            // After the move simulation_ is null, so HasEntry and Entries report nothing while
            // Simulate already refuses because the phase is Closed.
            states_.Park(*account_, std::move(simulation_));
        }
    }
    Log("closed");
    // Set last, after the writer is joined and the state parked, so a caller that sees Finished
    // can rely on both threads having ended.
    finished_ = true;
}

// True when the stream ends or Close is called, false on a request it refuses; each record is read
// whole with its fixed size.
bool ConsoleConnection::ReadRequests() {
    Record<kEventRecordSize> record{};
    for (;;) {
        // Cleared each turn so a short or failed read never leaves fields of the previous request
        // in the record.
        record = {};
        if (!WaitWhileStalled() ||
            !channel_.ReceiveBlock(record.data(), record.size(), false, false)) {
            return true;  // the console closed, or Close was called
        }
        const std::int16_t code = RecordCode(record);
        switch (code) {
            case MSG_NEW_CODE:
                // CreateCode returns 0 when the simulation already holds its maximum of entries,
                // so the request then has no effect.
                Simulate([](CustomerSimulation& simulation, Clock::time_point now,
                            std::vector<OutgoingEvent>& out) {
                    return simulation.CreateCode(now, out) != 0;
                });
                break;
            case MSG_NEW_NAMED_SESSION: {
                // The lambda runs once, synchronously inside Simulate, so moving the name out of
                // this local is safe.
                std::string name = ParseNewNamedSession(record, config_.codePage).name;
                Simulate([&name](CustomerSimulation& simulation, Clock::time_point now,
                                 std::vector<OutgoingEvent>& out) {
                    return simulation.CreateNamed(std::move(name), now, out) != 0;
                });
                break;
            }
            case MSG_DELETE_SESSION: {
                const std::int32_t id = ParseSessionIdRequest(record).id;
                Log("entry " + std::to_string(id) + " deleted");
                Simulate([this, id](CustomerSimulation& simulation, Clock::time_point,
                                    std::vector<OutgoingEvent>&) {
                    details_.erase(id);  // runs under mutex_
                    return simulation.Delete(id);
                });
                break;
            }
            case MSG_VIEWER_STARTED: {
                const std::int32_t id = ParseSessionIdRequest(record).id;
                Log("entry " + std::to_string(id) + ": viewer started");
                Simulate([id](CustomerSimulation& simulation, Clock::time_point now,
                              std::vector<OutgoingEvent>& out) {
                    return simulation.ViewerStarted(id, now, out);
                });
                break;
            }
            // Only logged: the report changes no entry and sends nothing back.
            case MSG_EXPIRY_REPORT: {
                const ExpiryReport report = ParseExpiryReport(record, config_.codePage);
                Log("expiry report for server tag " + std::to_string(report.serverTag) + ": \"" +
                    report.expiredText + "\"");
                break;
            }
            case MSG_DETAILS_HEADER:
                // A details header announces a details record and a memo that follow it at once; a
                // failure there ends the connection.
                if (!ReadDetails(ParseDetailsHeader(record).memoLength)) {
                    return false;
                }
                break;
            default:
                // Records have no length of their own: after an unknown code
                // the stream cannot be followed any further.
                Log("unexpected request code " + std::to_string(code) + "; closing");
                return false;
        }
    }
}

// Reads the details record and then exactly memoLength memo bytes; for example a length of 10
// reads one details record and then 10 bytes, a length of 0 reads no memo, and a length below 0 or
// above 65536 closes before anything more is read.
bool ConsoleConnection::ReadDetails(std::int32_t memoLength) {
    if (memoLength < 0 || memoLength > kMaxMemoLength) {
        Log("memo length " + std::to_string(memoLength) + " refused; closing");
        return false;
    }
    Record<kDetailsRecordSize> record{};
    // No stall check here: once the header has been read, the record and memo are read straight
    // after it.
    if (!channel_.ReceiveBlock(record.data(), record.size(), false, false)) {
        return false;
    }
    if (RecordCode(record) != MSG_DETAILS) {
        Log("expected MSG_DETAILS, got code " + std::to_string(RecordCode(record)) + "; closing");
        return false;
    }
    std::string memoBytes(static_cast<std::size_t>(memoLength), '\0');
    if (memoLength > 0 &&
        !channel_.ReceiveBlock(memoBytes.data(), memoBytes.size(), false, false)) {
        return false;
    }
    SessionDetails details = ParseDetails(record, config_.codePage);
    std::string memo = config_.codePage.FromWire(memoBytes);
    Log("entry " + std::to_string(details.id) + ": details \"" + details.info1 + "\", category " +
        std::to_string(details.categoryId) + ", choice " + std::to_string(details.choice) +
        ", memo of " + std::to_string(memoBytes.size()) + " bytes");
    std::lock_guard lock(mutex_);
    // Kept only for entries this console has, so what it sends stays bounded.
    if (simulation_ && simulation_->HasEntry(details.id)) {
        const std::int32_t id = details.id;
        // Replaces whatever was kept earlier for this id, so LastDetails returns only the latest
        // details.
        details_[id] = {std::move(details), std::move(memo)};
    }
    return true;
}

// Holds the lock except while sending, so requests and operator calls can queue events while a
// slow console blocks a send.
void ConsoleConnection::RunWriter() {
    std::unique_lock lock(mutex_);
    while (phase_ == Phase::Running) {
        if (stalled_) {
            wake_.wait(lock);
            continue;
        }
        std::vector<OutgoingEvent> due;
        // Due schedule steps are appended after what is already queued, so answers and operator
        // events stay ahead of them.
        simulation_->TakeDue(Clock::now(), due);
        outbox_.insert(outbox_.end(), std::make_move_iterator(due.begin()),
                       std::make_move_iterator(due.end()));
        if (outbox_.empty()) {
            const auto next = simulation_->NextDue();
            if (next) {
                // The wait may end early through a notify from Simulate, Post, Stall or Close; the
                // loop then recomputes what is due.
                wake_.wait_until(lock, *next);
            } else {
                wake_.wait(lock);
            }
            continue;
        }
        // The whole outbox is taken at once, and its events are sent in the order they were
        // queued.
        std::deque<OutgoingEvent> batch;
        batch.swap(outbox_);
        lock.unlock();
        for (const OutgoingEvent& event : batch) {
            for (const auto& block : event.blocks) {
                if (!channel_.SendBlock(block.data(), block.size(), false)) {
                    Log("send failed: " + event.description);
                    // Close sets the phase to Closed, so the reader's next request fails and it
                    // ends the connection too.
                    Close();
                    return;
                }
            }
            Log("sent " + event.description);
        }
        // Relocked before the loop condition, so the phase is rechecked after every batch.
        lock.lock();
    }
}

// Returns false without applying the change when the console is not running; otherwise the change
// runs under mutex_ and returns what it reports.
bool ConsoleConnection::Simulate(const Change& change) {
    bool applied = false;
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Running) {
            return false;
        }
        std::vector<OutgoingEvent> out;
        applied = change(*simulation_, Clock::now(), out);
        outbox_.insert(outbox_.end(), std::make_move_iterator(out.begin()),
                       std::make_move_iterator(out.end()));
    }
    // Also after a change without output: a new entry may be due first.
    wake_.notify_all();
    return applied;
}

// Queued as given, without going through the simulation, so it changes no entry.
bool ConsoleConnection::Post(OutgoingEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Running) {
            return false;
        }
        outbox_.push_back(std::move(event));
    }
    wake_.notify_all();
    return true;
}

bool ConsoleConnection::SetStatus(std::int32_t id, std::int16_t state) {
    return Simulate(
        [=](CustomerSimulation& simulation, Clock::time_point, std::vector<OutgoingEvent>& out) {
            return simulation.SetStatus(id, state, out);
        });
}

bool ConsoleConnection::SendServerTag(std::int32_t id, std::int32_t value) {
    return Simulate(
        [=](CustomerSimulation& simulation, Clock::time_point, std::vector<OutgoingEvent>& out) {
            return simulation.SendServerTag(id, value, out);
        });
}

// The lambda writes id through its reference capture; it stays 0 when the console is not running
// or the simulation refuses the entry.
std::int32_t ConsoleConnection::AddEntry(EntryKind kind, std::string accessCode) {
    std::int32_t id = 0;
    Simulate([&](CustomerSimulation& simulation, Clock::time_point now,
                 std::vector<OutgoingEvent>& out) {
        id = simulation.CreateEntry(kind, std::move(accessCode), now, out);
        return id != 0;
    });
    return id;
}

bool ConsoleConnection::HasEntry(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    return simulation_ && simulation_->HasEntry(id);
}

std::vector<CustomerSimulation::EntryView> ConsoleConnection::Entries() const {
    std::lock_guard lock(mutex_);
    return simulation_ ? simulation_->Entries() : std::vector<CustomerSimulation::EntryView>{};
}

// Returns a copy, so the caller keeps it after the lock is released and after the entry is
// deleted.
std::optional<ConsoleConnection::DetailsView> ConsoleConnection::LastDetails(
    std::int32_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = details_.find(id);
    if (found == details_.end()) {
        return std::nullopt;
    }
    return found->second;
}
