/*
 * Models the entries of one signed-in account and the customers behind them, and builds the wire
 * records the console receives about them. Each entry holds its kind, codes, state, customer index
 * and a schedule of state steps, with the time its next step is due. Creating, restoring or
 * resuming entries, operator changes and due schedule steps all append OutgoingEvent values to a
 * caller's vector instead of sending, so the caller decides when they go out. Save and Restore
 * turn entries into SavedEntry values and back, keeping schedules as indices that ScheduleOf
 * resolves against the account.
 */
#include "tools/relay/CustomerSimulation.h"

#include <algorithm>
#include <ctime>

namespace {

std::vector<std::uint8_t> Block(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Used for status texts when there are no configured customers or the entry is not found; {id} and
// {code} are replaced only when the entry is known.
const CustomerProfile& DefaultCustomer() {
    static const CustomerProfile customer{
        "Customer {id}", "customer{id}@example.com", "Workstation", "", "-s {id}", "peer {id}"};
    return customer;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A schedule that falls this far behind (the console stopped reading) starts
// again from now instead of sending every missed change at once.
constexpr auto kCatchUpLimit = std::chrono::seconds(10);

}  // namespace

// strftime returns the length written, so the text is exactly the 19 characters of the date and
// time; 32 bytes always leave room for it.
std::string CreatedTimeText() {
    const std::tm local = LocalNow();
    char text[32] = {};
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)};
}

std::string ClockTimeText() {
    const std::tm local = LocalNow();
    char text[32] = {};
    return {text, std::strftime(text, sizeof text, "%H:%M:%S", &local)};
}

CustomerSimulation::CustomerSimulation(const RelayAccount& account,
                                       const std::vector<CustomerProfile>& customers,
                                       const WireCodePage& codePage,
                                       std::atomic<std::int32_t>& nextId)
    : account_(account),
      customers_(customers),
      codePage_(codePage),
      nextId_(nextId),
      random_(std::random_device{}()) {}

// For example a field of 16 bytes keeps at most 15 bytes of the wire text, leaving the last byte
// for the terminating zero; shorter texts pass unchanged.
std::string CustomerSimulation::Cut(const std::string& text, std::size_t fieldSize) const {
    // The console reads every text up to its first zero byte, so a text must
    // end inside its field; a single-byte code page never splits a character.
    return codePage_.FromWire(codePage_.ToWire(text).substr(0, fieldSize - 1));
}

// Each initial entry gets its own position as schedule index, so ScheduleOf can give it the
// schedule configured for that entry.
void CustomerSimulation::Start(Clock::time_point now, std::vector<OutgoingEvent>& out) {
    for (std::size_t i = 0; i < account_.entries.size(); ++i) {
        const InitialEntry& initial = account_.entries[i];
        AddEntry(initial.kind, initial.accessCode, initial.number, initial.state,
                 static_cast<int>(i), now, out);
    }
}

// Takes no new ids and changes no schedule: every entry is announced again with its server tag,
// and with its status when that is not 0.
void CustomerSimulation::Resume(std::vector<OutgoingEvent>& out) const {
    for (const Entry& entry : entries_) {
        out.push_back(Announcement(entry));
        out.push_back({{Block(BuildServerTag({entry.serverTag, entry.id}))},
                       "entry " + std::to_string(entry.id) + ": server tag " +
                           std::to_string(entry.serverTag)});
        if (entry.state != 0) {
            out.push_back(BuildStatus(entry.id, entry.state));
        }
    }
}

// The schedule is saved as its index, not its pointer, and the due time is not saved at all;
// Restore derives both again.
std::vector<CustomerSimulation::SavedEntry> CustomerSimulation::Save() const {
    std::vector<SavedEntry> saved;
    saved.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        saved.push_back({entry.id, entry.kind, entry.accessCode, entry.number, entry.state,
                         entry.customer, entry.scheduleIndex, entry.nextStep, entry.created,
                         entry.serverTag});
    }
    return saved;
}

// A saved entry is skipped when its schedule index no longer resolves, when kMaxEntries is
// reached, when its id is already present, or when its customer index is beyond the configured
// customers; with no customers configured any index is kept.
void CustomerSimulation::Restore(const std::vector<SavedEntry>& entries, Clock::time_point now) {
    for (const SavedEntry& saved : entries) {
        const CustomerSchedule* schedule = ScheduleOf(saved.schedule);
        if (schedule == nullptr || entries_.size() >= kMaxEntries || Find(saved.id) != nullptr ||
            (!customers_.empty() && saved.customer >= customers_.size())) {
            continue;
        }
        Entry entry;
        entry.id = saved.id;
        entry.kind = saved.kind;
        entry.accessCode = Cut(saved.accessCode, SessionCreatedEvent::kAccessCodeSize);
        entry.number = Cut(saved.number, SessionCreatedEvent::kNumberSize);
        entry.state = saved.state;
        entry.customer = saved.customer;
        entry.scheduleIndex = saved.schedule;
        entry.schedule = schedule;
        entry.nextStep = saved.nextStep;
        entry.created = Cut(saved.created, SessionCreatedEvent::kCreatedSize);
        entry.serverTag = saved.serverTag;
        // The due time is counted again from now, so a restored entry waits the full delay of its
        // next step.
        ScheduleNext(entry, now);
        entries_.push_back(std::move(entry));
    }
}

// kAccountSchedule means the account's schedule; an index of an initial entry gives that entry's
// schedule, or the account's when it has none, and any other index gives null.
const CustomerSchedule* CustomerSimulation::ScheduleOf(int index) const {
    if (index == kAccountSchedule) {
        return &account_.schedule;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= account_.entries.size()) {
        return nullptr;
    }
    const InitialEntry& initial = account_.entries[static_cast<std::size_t>(index)];
    return initial.schedule ? &*initial.schedule : &account_.schedule;
}

std::int32_t CustomerSimulation::CreateEntry(EntryKind kind, std::string accessCode,
                                             Clock::time_point now,
                                             std::vector<OutgoingEvent>& out) {
    return AddEntry(kind, std::move(accessCode), "", 0, kAccountSchedule, now, out);
}

std::int32_t CustomerSimulation::CreateCode(Clock::time_point now,
                                            std::vector<OutgoingEvent>& out) {
    return CreateEntry(account_.newCodeKind, "", now, out);
}

std::int32_t CustomerSimulation::CreateNamed(std::string name, Clock::time_point now,
                                             std::vector<OutgoingEvent>& out) {
    return CreateEntry(EntryKind::Named, std::move(name), now, out);
}

// Returns 0 without taking an id once kMaxEntries entries exist; otherwise the id comes from the
// shared counter, so it differs from every other id drawn from that counter.
std::int32_t CustomerSimulation::AddEntry(EntryKind kind, std::string accessCode,
                                          std::string number, std::int16_t state, int scheduleIndex,
                                          Clock::time_point now, std::vector<OutgoingEvent>& out) {
    if (entries_.size() >= kMaxEntries) {
        return 0;
    }
    Entry entry;
    entry.id = nextId_.fetch_add(1);
    entry.kind = kind;
    // Code entries keep an empty access code; the others use the given code or, when it is empty,
    // a made-up six-digit one.
    if (kind != EntryKind::Code) {
        entry.accessCode = Cut(accessCode.empty() ? MakeUpCode() : std::move(accessCode),
                               SessionCreatedEvent::kAccessCodeSize);
    }
    // The number defaults to the entry's id as text, for example "42" for id 42.
    entry.number = Cut(number.empty() ? std::to_string(entry.id) : std::move(number),
                       SessionCreatedEvent::kNumberSize);
    entry.state = state;
    // Customers are handed out in turn: with 3 customers, successive entries get 0, 1, 2, 0 and so
    // on.
    entry.customer = customers_.empty() ? 0 : nextCustomer_++ % customers_.size();
    entry.scheduleIndex = scheduleIndex;
    entry.schedule = ScheduleOf(scheduleIndex);
    entry.created = Cut(CreatedTimeText(), SessionCreatedEvent::kCreatedSize);
    entry.serverTag = kServerTagBase + entry.id;
    ScheduleNext(entry, now);

    // The announcement and the server tag are queued before the entry is stored, which is why the
    // entry is moved only after them.
    out.push_back(Announcement(entry));
    out.push_back(
        {{Block(BuildServerTag({entry.serverTag, entry.id}))},
         "entry " + std::to_string(entry.id) + ": server tag " + std::to_string(entry.serverTag)});
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

OutgoingEvent CustomerSimulation::Announcement(const Entry& entry) const {
    SessionCreatedEvent created;
    created.id = entry.id;
    created.state = entry.state;
    created.createdSource = entry.created;
    const char* name = "code created";
    // Code entries send no access code, named ones send it, and added ones send it with their
    // number.
    switch (entry.kind) {
        case EntryKind::Code:
            created.code = MSG_CODE_CREATED;
            break;
        case EntryKind::Named:
            created.code = MSG_NAMED_SESSION_CREATED;
            created.accessCode = entry.accessCode;
            name = "named session created";
            break;
        case EntryKind::Added:
            created.code = MSG_SESSION_ADDED;
            created.accessCode = entry.accessCode;
            created.numberText = entry.number;
            name = "session added";
            break;
    }
    return {{Block(BuildSessionCreated(created, codePage_))},
            "entry " + std::to_string(entry.id) + ": " + name +
                (entry.accessCode.empty() ? "" : " ") + entry.accessCode};
}

// Past the last step a repeating schedule starts again at step 0; for example with 3 steps and
// nextStep 3 the next is step 0, while a non-repeating or empty schedule leaves the entry with no
// due time.
void CustomerSimulation::ScheduleNext(Entry& entry, Clock::time_point after) {
    const auto& steps = entry.schedule->steps;
    if (entry.nextStep >= steps.size()) {
        if (!entry.schedule->repeat || steps.empty()) {
            entry.due.reset();
            return;
        }
        entry.nextStep = 0;
    }
    entry.due = after + steps[entry.nextStep].after;
}

bool CustomerSimulation::ViewerStarted(std::int32_t id, Clock::time_point /*now*/,
                                       std::vector<OutgoingEvent>& out) {
    // A started viewer moves the entry to state 2 and sends that status.
    return SetStatus(id, 2, out);
}

bool CustomerSimulation::Delete(std::int32_t id) {
    // True only when an entry with this id was present and removed.
    return std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; }) > 0;
}

bool CustomerSimulation::SetStatus(std::int32_t id, std::int16_t state,
                                   std::vector<OutgoingEvent>& out) {
    Entry* entry = Find(id);
    if (entry == nullptr) {
        return false;
    }
    entry->state = state;
    out.push_back(BuildStatus(id, state));
    return true;
}

bool CustomerSimulation::SendServerTag(std::int32_t id, std::int32_t value,
                                       std::vector<OutgoingEvent>& out) {
    Entry* entry = Find(id);
    if (entry == nullptr) {
        return false;
    }
    entry->serverTag = value;
    out.push_back({{Block(BuildServerTag({value, id}))},
                   "entry " + std::to_string(id) + ": server tag " + std::to_string(value)});
    return true;
}

std::optional<CustomerSimulation::Clock::time_point> CustomerSimulation::NextDue() const {
    std::optional<Clock::time_point> next;
    for (const Entry& entry : entries_) {
        if (entry.due && (!next || *entry.due < *next)) {
            next = entry.due;
        }
    }
    return next;
}

// Takes the earliest due entry first, one step at a time, so events across entries leave in due
// order, and an entry may give several steps in one call.
void CustomerSimulation::TakeDue(Clock::time_point now, std::vector<OutgoingEvent>& out) {
    for (;;) {
        Entry* earliest = nullptr;
        for (Entry& entry : entries_) {
            if (entry.due && *entry.due <= now &&
                (earliest == nullptr || *entry.due < *earliest->due)) {
                earliest = &entry;
            }
        }
        if (earliest == nullptr) {
            return;
        }
        const Clock::time_point due = *earliest->due;
        earliest->state = earliest->schedule->steps[earliest->nextStep].state;
        out.push_back(BuildStatus(earliest->id, earliest->state));
        ++earliest->nextStep;
        // For example a step due at 0 s, taken at 4 s, schedules the next from 0 s and keeps the
        // cadence; taken at 15 s, which is more than 10 s late, it schedules from 15 s instead.
        ScheduleNext(*earliest, now - due > kCatchUpLimit ? now : due);
    }
}

bool CustomerSimulation::HasEntry(std::int32_t id) const {
    return Find(id) != nullptr;
}

std::vector<CustomerSimulation::EntryView> CustomerSimulation::Entries() const {
    std::vector<EntryView> views;
    views.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        views.push_back({entry.id, entry.kind, entry.accessCode, entry.state});
    }
    return views;
}

OutgoingEvent CustomerSimulation::BuildStatus(std::int32_t id, std::int16_t state) const {
    const Entry* entry = Find(id);
    OutgoingEvent event;
    event.description = "entry " + std::to_string(id) + ": " + StateName(state);
    // States 0 to 3 are described by name alone; any other state gets its number appended as well.
    if (state != 0 && state != 1 && state != 2 && state != 3) {
        event.description += " " + std::to_string(state);
    }
    const CustomerProfile& customer =
        entry == nullptr || customers_.empty() ? DefaultCustomer() : customers_[entry->customer];
    const auto text = [&](const std::string& value, std::size_t fieldSize) {
        return Cut(entry == nullptr ? value : Substitute(value, *entry), fieldSize);
    };

    SessionStatusEvent status;
    status.id = id;
    status.state = state;
    status.peerText = text(customer.peerText, SessionStatusEvent::kPeerTextSize);
    // State 1 adds viewer arguments and a second, online block; state 3 carries the current time
    // as its expired text.
    if (state == 1) {
        status.viewerArgs = text(customer.viewerArgs, SessionStatusEvent::kViewerArgsSize);
    }
    if (state == 3) {
        status.expiredText = Cut(CreatedTimeText(), SessionStatusEvent::kExpiredTextSize);
    }
    event.blocks.push_back(Block(BuildSessionStatus(status, codePage_)));
    if (state == 1) {
        OnlineBlock online;
        online.info1 = text(customer.info1, OnlineBlock::kInfo1Size);
        online.info2 = text(customer.info2, OnlineBlock::kInfo2Size);
        online.info3 = text(customer.info3, OnlineBlock::kInfo3Size);
        // An empty online text in the profile is replaced by the current clock time.
        online.onlineText =
            text(customer.onlineText.empty() ? ClockTimeText() : customer.onlineText,
                 OnlineBlock::kOnlineTextSize);
        event.blocks.push_back(Block(BuildOnlineBlock(online, codePage_)));
    }
    return event;
}

CustomerSimulation::Entry* CustomerSimulation::Find(std::int32_t id) {
    const auto found = std::ranges::find(entries_, id, &Entry::id);
    return found == entries_.end() ? nullptr : &*found;
}

const CustomerSimulation::Entry* CustomerSimulation::Find(std::int32_t id) const {
    const auto found = std::ranges::find(entries_, id, &Entry::id);
    return found == entries_.end() ? nullptr : &*found;
}

std::string CustomerSimulation::MakeUpCode() {
    // Always six digits, from 100000 to 999999.
    std::uniform_int_distribution<int> digits(100000, 999999);
    return std::to_string(digits(random_));
}

// For example "Customer {id}" for entry 7 becomes "Customer 7"; {code} gives the access code, or
// the id when the entry has none, and any other text is copied unchanged.
std::string CustomerSimulation::Substitute(const std::string& text, const Entry& entry) const {
    std::string result;
    result.reserve(text.size());
    const std::string id = std::to_string(entry.id);
    const std::string& code = entry.accessCode.empty() ? id : entry.accessCode;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "{id}") == 0) {
            result += id;
            i += 4;
        } else if (text.compare(i, 6, "{code}") == 0) {
            result += code;
            i += 6;
        } else {
            result += text[i++];
        }
    }
    return result;
}
