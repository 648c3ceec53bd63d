/*
 * Keeps session records in a doubly linked list, oldest first, owning each through raw pointers
 * once Append releases it. Each insert and removal updates the id and code indexes and the
 * per-state counts together, and records call the Changing methods before their keys or state
 * change so that all three stay in step.
 */
#include "session/CSessionList.h"

CSessionList::~CSessionList() {
    // Iterative, so that a long list cannot exhaust the stack.
    for (CSessionRecord* record = head_; record != nullptr;) {
        CSessionRecord* next = record->Next();
        delete record;
        record = next;
    }
}

void CSessionList::Append(std::unique_ptr<CSessionRecord> record) {
    if (!record) {
        return;
    }
    // From here the list owns the record; next is cleared and owner_ set so that Remove can later
    // check membership.
    CSessionRecord* raw = record.release();
    raw->SetNext(nullptr);
    raw->previous_ = tail_;
    raw->owner_ = this;
    // Sequence numbers start at 1 and only grow, so a removal never frees one for reuse.
    raw->sequence_ = ++lastSequence_;
    if (tail_ == nullptr) {
        head_ = raw;
    } else {
        tail_->SetNext(raw);
    }
    tail_ = raw;
    ++count_;
    byId_.Insert(raw->Id(), raw);
    byCode_.Insert(raw->AccessCode(), raw);
    CountState(raw->State(), +1);
}

bool CSessionList::Remove(const CSessionRecord* record) {
    // The owner check rejects a record of another list, whose links and counts are not this
    // list's.
    if (record == nullptr || record->owner_ != this) {
        return false;
    }
    CSessionRecord* next = record->Next();
    CSessionRecord* previous = record->previous_;
    if (previous == nullptr) {
        head_ = next;
    } else {
        previous->SetNext(next);
    }
    if (next == nullptr) {
        tail_ = previous;
    } else {
        next->previous_ = previous;
    }
    --count_;
    byId_.Erase(record->Id(), record);
    byCode_.Erase(record->AccessCode(), record);
    CountState(record->State(), -1);
    delete record;
    return true;
}

std::size_t CSessionList::CountInState(std::int32_t state) const {
    if (state < 0 || static_cast<std::size_t>(state) >= stateCounts_.size()) {
        return 0;
    }
    return stateCounts_[static_cast<std::size_t>(state)];
}

// Called before the record stores the new id, so record.Id() is still the old key to erase.
void CSessionList::IdChanging(CSessionRecord& record, std::int32_t id) {
    byId_.Erase(record.Id(), &record);
    byId_.Insert(id, &record);
}

void CSessionList::CodeChanging(CSessionRecord& record, std::string_view code) {
    byCode_.Erase(record.AccessCode(), &record);
    byCode_.Insert(std::string(code), &record);
}

void CSessionList::StateChanging(const CSessionRecord& record, std::int32_t state) {
    // No change, no recount, so the observer is not told of a count that stayed the same.
    if (state == record.State()) {
        return;
    }
    CountState(record.State(), -1);
    CountState(state, +1);
}

void CSessionList::CountState(std::int32_t state, int change) {
    if (state < 0 || static_cast<std::size_t>(state) >= stateCounts_.size()) {
        return;
    }
    std::size_t& count = stateCounts_[static_cast<std::size_t>(state)];
    count = change > 0 ? count + 1 : count - 1;
    // Only changes to the Online count reach the observer, with the new count.
    if (state == CSessionRecord::Online && observer_ != nullptr) {
        observer_->WaitingCountChanged(count);
    }
}
