#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "session/CSessionRecord.h"

// The session entries, oldest first. The list owns every record appended to
// it and destroys a record when it is removed. Lookups walk from the head and
// the first match wins. No locking: the console keeps the receive thread and
// the UI thread apart (every change runs on the UI thread).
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

    CSessionRecord* FindById(std::int32_t id) const;
    // Exact, case-sensitive comparison of the whole code.
    CSessionRecord* FindByCode(std::string_view code) const;

    // Unlinks and destroys the record. False, changing nothing, when the
    // record is not in this list.
    bool Remove(const CSessionRecord* record);

private:
    CSessionRecord* head_ = nullptr;
    CSessionRecord* tail_ = nullptr;
    std::size_t count_ = 0;
};
