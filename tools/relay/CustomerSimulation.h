#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/relay/RelayConfig.h"

// One event for the console: blocks that go out back to back, in order
// (a status record with state 1 and its Online block are one event).
struct OutgoingEvent {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::string description;  // for the relay's log
};

// The session entries of one signed-in console and the customers behind
// them: creates entries on request, announces them with a server tag, and
// moves each customer through its schedule (Online, Offline, Expired ...),
// producing the records the console is to receive. Plain logic: no sockets,
// no threads, no clock of its own (every call is given "now").
//
// Threads: not thread-safe; the connection guards it with its own lock.
class CustomerSimulation {
public:
    using Clock = std::chrono::steady_clock;

    // At most this many entries per console; further creations are refused.
    static constexpr std::size_t kMaxEntries = 1000;
    // Server tags are this plus the entry's id.
    static constexpr std::int32_t kServerTagBase = 700000;

    struct EntryView {
        std::int32_t id = 0;
        EntryKind kind = EntryKind::Code;
        std::string accessCode;
        std::int16_t state = 0;
    };

    // An entry as the relay keeps it from one connection to the next, and
    // over a restart.
    static constexpr int kAccountSchedule = -1;
    struct SavedEntry {
        std::int32_t id = 0;
        EntryKind kind = EntryKind::Code;
        std::string accessCode;
        std::string number;
        std::int16_t state = 0;
        std::size_t customer = 0;
        int schedule = kAccountSchedule;  // else the index of the initial entry whose it is
        std::size_t nextStep = 0;         // the next step of that schedule
        std::string created;              // the creation time the console was told
        std::int32_t serverTag = 0;
    };

    // `nextId` is shared by every console of the relay, so entry ids are
    // unique across them (the operator names entries by id alone).
    // Texts go out in `codePage`.
    CustomerSimulation(const RelayAccount& account, const std::vector<CustomerProfile>& customers,
                       const WireCodePage& codePage, std::atomic<std::int32_t>& nextId);

    // The account's initial entries, each with its server tag.
    void Start(Clock::time_point now, std::vector<OutgoingEvent>& out);
    // For a console that signs in again: every entry announced as it stands
    // (as it was first announced, with its current state, its server tag,
    // and for any state but Offline its status, Online block included).
    // Schedules go on where they were.
    void Resume(std::vector<OutgoingEvent>& out) const;

    // The entries for keeping, and taking them back (after a restart: their
    // schedules go on from `now`). Restore skips entries whose schedule or
    // customer this configuration does not have.
    std::vector<SavedEntry> Save() const;
    void Restore(const std::vector<SavedEntry>& entries, Clock::time_point now);

    // A new entry announced as `kind`, with its server tag, its customer
    // scheduled from now. An empty code is made up (digits). Returns the id,
    // or 0 when the console already has kMaxEntries entries.
    std::int32_t CreateEntry(EntryKind kind, std::string accessCode, Clock::time_point now,
                             std::vector<OutgoingEvent>& out);
    // MSG_NEW_CODE and MSG_NEW_NAMED_SESSION.
    std::int32_t CreateCode(Clock::time_point now, std::vector<OutgoingEvent>& out);
    std::int32_t CreateNamed(std::string name, Clock::time_point now,
                             std::vector<OutgoingEvent>& out);

    // The console started the viewer: the customer is Connected now.
    bool ViewerStarted(std::int32_t id, Clock::time_point now, std::vector<OutgoingEvent>& out);
    // The console deleted the entry: its customer does nothing more.
    bool Delete(std::int32_t id);
    // Operator: a status change or a server tag for an entry, at once. The
    // entry's schedule goes on from where it was.
    bool SetStatus(std::int32_t id, std::int16_t state, std::vector<OutgoingEvent>& out);
    bool SendServerTag(std::int32_t id, std::int32_t value, std::vector<OutgoingEvent>& out);

    // When the next scheduled change is due; none when nothing is scheduled.
    std::optional<Clock::time_point> NextDue() const;
    // Every scheduled change due at `now`, in order of due time.
    void TakeDue(Clock::time_point now, std::vector<OutgoingEvent>& out);

    bool HasEntry(std::int32_t id) const;
    std::vector<EntryView> Entries() const;

    // Builds the status records for `state` of entry `id` with its customer's
    // texts: one block, or two for state 1.
    OutgoingEvent BuildStatus(std::int32_t id, std::int16_t state) const;

private:
    struct Entry {
        std::int32_t id = 0;
        EntryKind kind = EntryKind::Code;
        std::string accessCode;
        std::string number;
        std::int16_t state = 0;
        std::size_t customer = 0;
        int scheduleIndex = kAccountSchedule;
        const CustomerSchedule* schedule = nullptr;
        std::size_t nextStep = 0;
        std::optional<Clock::time_point> due;  // of steps[nextStep]
        std::string created;
        std::int32_t serverTag = 0;
    };

    Entry* Find(std::int32_t id);
    const Entry* Find(std::int32_t id) const;
    // The schedule of index kAccountSchedule or of an initial entry; null
    // when the account has no such entry.
    const CustomerSchedule* ScheduleOf(int index) const;
    std::int32_t AddEntry(EntryKind kind, std::string accessCode, std::string number,
                          std::int16_t state, int scheduleIndex, Clock::time_point now,
                          std::vector<OutgoingEvent>& out);
    // The entry's creation record as its kind has it, with its current state.
    OutgoingEvent Announcement(const Entry& entry) const;
    void ScheduleNext(Entry& entry, Clock::time_point after);
    std::string MakeUpCode();
    std::string Substitute(const std::string& text, const Entry& entry) const;
    // The text as the console will read it from a field of `fieldSize`
    // bytes: at most fieldSize - 1 characters of the code page.
    std::string Cut(const std::string& text, std::size_t fieldSize) const;

    const RelayAccount& account_;
    const std::vector<CustomerProfile>& customers_;
    const WireCodePage& codePage_;
    std::atomic<std::int32_t>& nextId_;
    std::size_t nextCustomer_ = 0;
    std::vector<Entry> entries_;
    std::mt19937 random_;
};

// The time texts the relay puts into records.
std::string CreatedTimeText();  // "YYYY-MM-DD HH:MM:SS"; the console keeps "MM-DD HH:MM:SS"
std::string ClockTimeText();    // "HH:MM:SS"
