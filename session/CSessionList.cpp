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
    CSessionRecord* raw = record.release();
    raw->SetNext(nullptr);
    if (tail_ == nullptr) {
        head_ = raw;
    } else {
        tail_->SetNext(raw);
    }
    tail_ = raw;
    ++count_;
}

CSessionRecord* CSessionList::FindById(std::int32_t id) const {
    for (CSessionRecord* record = head_; record != nullptr; record = record->Next()) {
        if (record->Id() == id) {
            return record;
        }
    }
    return nullptr;
}

CSessionRecord* CSessionList::FindByCode(std::string_view code) const {
    for (CSessionRecord* record = head_; record != nullptr; record = record->Next()) {
        if (record->AccessCode() == code) {
            return record;
        }
    }
    return nullptr;
}

bool CSessionList::Remove(const CSessionRecord* record) {
    CSessionRecord* previous = nullptr;
    for (CSessionRecord* current = head_; current != nullptr; current = current->Next()) {
        if (current != record) {
            previous = current;
            continue;
        }
        if (previous == nullptr) {
            head_ = current->Next();
        } else {
            previous->SetNext(current->Next());
        }
        if (tail_ == current) {
            tail_ = previous;
        }
        --count_;
        delete current;
        return true;
    }
    return false;
}
