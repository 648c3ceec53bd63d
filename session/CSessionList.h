#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "session/CSessionRecord.h"
#include "session/RecordIndex.h"

// Told whenever the number of waiting customers (CSessionList::WaitingCount)
// changes, on the thread that changed it.
class CSessionListObserver {
public:
    virtual ~CSessionListObserver() = default;
    virtual void WaitingCountChanged(std::size_t count) = 0;
};

// The session entries, oldest first. The list owns every record appended to
// it and destroys a record when it is removed. Lookups answer what a walk
// from the head would find (the first match), but through indexes by id and
// by code, so that a list of tens of thousands costs no walk per event; the
// records report changes of their keys, so the indexes never go stale.
// No locking: the console keeps the receive thread and the UI thread apart
// (every change runs on the UI thread).
class CSessionList {
public:
    CSessionList() = default;
    ~CSessionList();
    CSessionList(const CSessionList&) = delete;
    CSessionList& operator=(const CSessionList&) = delete;

    // Links the record after the tail and takes ownership of it.
    void Append(std::unique_ptr<CSessionRecord> record);
    bool IsEmpty() const { return count_ == 0; }
    std::size_t Count() const { return count_; }
    CSessionRecord* Head() const { return head_; }
    CSessionRecord* Tail() const { return tail_; }

    // The oldest record with the id or code, or null.
    CSessionRecord* FindById(std::int32_t id) const { return byId_.First(id); }
    // Exact, case-sensitive comparison of the whole code.
    CSessionRecord* FindByCode(std::string_view code) const { return byCode_.First(code); }

    // Unlinks and destroys the record. False, changing nothing, when the
    // record is not in this list.
    bool Remove(const CSessionRecord* record);

    // How many records are in a state (0 to 3; 0 for any other value).
    std::size_t CountInState(std::int32_t state) const;
    // Customers waiting for the supporter: Online, not yet Connected.
    std::size_t WaitingCount() const { return CountInState(CSessionRecord::Online); }
    // One observer (not owned), or none.
    void SetObserver(CSessionListObserver* observer) { observer_ = observer; }

private:
    friend class CSessionRecord;
    // Told by a record of this list before the value changes.
    void IdChanging(CSessionRecord& record, std::int32_t id);
    void CodeChanging(CSessionRecord& record, std::string_view code);
    void StateChanging(const CSessionRecord& record, std::int32_t state);
    void CountState(std::int32_t state, int change);

    CSessionRecord* head_ = nullptr;
    CSessionRecord* tail_ = nullptr;
    std::size_t count_ = 0;
    std::uint64_t lastSequence_ = 0;
    RecordIndex<std::int32_t> byId_;
    RecordIndex<std::string, TextKeyHash> byCode_;
    std::array<std::size_t, 4> stateCounts_{};
    CSessionListObserver* observer_ = nullptr;
};
