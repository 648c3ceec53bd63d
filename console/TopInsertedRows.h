#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// Where each entry's row is in a list that takes new rows on top and loses
// rows anywhere, without walking the list: the row of an entry is the number
// of rows put in after it that are still there, counted by a Fenwick tree
// over the order of insertion. O(log n) per insertion, removal and lookup.
//
// Entries are named by id. An id given to several rows names the newest of
// them, as a walk from the top would find it; removing it removes that one.
class TopInsertedRows {
public:
    void InsertTop(std::int32_t id);
    // Removes the row of `id` (the newest row with it); false when none.
    bool Remove(std::int32_t id);
    // The row of `id`, 0 at the top; -1 when no row has it.
    int RowOf(std::int32_t id) const;
    int Count() const { return live_; }

private:
    void Add(std::size_t sequence, int delta);
    int LiveUpTo(std::size_t sequence) const;  // live rows inserted at or before it

    std::unordered_map<std::int32_t, std::vector<std::size_t>> sequences_;  // oldest first
    std::vector<int> tree_;  // 1-based Fenwick tree over insertion sequence
    std::size_t inserted_ = 0;
    int live_ = 0;
};
