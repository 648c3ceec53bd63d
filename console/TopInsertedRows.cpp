/*
 * Keeps one Fenwick tree slot per insertion, holding 1 while that row is live and 0 once it is
 * removed, and for each id a stack of its insertion numbers. InsertTop takes the next number and
 * grows the tree first when that number has no slot. Remove clears the slot of the newest
 * insertion of an id. RowOf counts the live slots after that insertion.
 */
#include "console/TopInsertedRows.h"

#include <algorithm>

void TopInsertedRows::InsertTop(std::int32_t id) {
    const std::size_t sequence = ++inserted_;
    // Slots run from 1 to size-1, so a sequence equal to the size needs growth; the first
    // insertion finds an empty tree and makes 64 slots.
    if (sequence >= tree_.size()) {
        // Grown by doubling; the tree is rebuilt from its counts, so each
        // entry is moved a constant number of times on average.
        std::vector<int> counts(tree_.size(), 0);
        for (std::size_t i = 1; i < tree_.size(); ++i) {
            counts[i] = LiveUpTo(i) - LiveUpTo(i - 1);
        }
        tree_.assign(std::max<std::size_t>(64, tree_.size() * 2), 0);
        for (std::size_t i = 1; i < counts.size(); ++i) {
            if (counts[i] != 0) {
                Add(i, counts[i]);
            }
        }
    }
    Add(sequence, 1);
    ++live_;
    sequences_[id].push_back(sequence);
}

bool TopInsertedRows::Remove(std::int32_t id) {
    const auto found = sequences_.find(id);
    if (found == sequences_.end()) {
        return false;
    }
    Add(found->second.back(), -1);
    --live_;
    found->second.pop_back();
    if (found->second.empty()) {
        sequences_.erase(found);
    }
    return true;
}

int TopInsertedRows::RowOf(std::int32_t id) const {
    const auto found = sequences_.find(id);
    if (found == sequences_.end()) {
        return -1;
    }
    // Example: A, B and C inserted as 1, 2 and 3 put A at row 3 - 1 = 2; after B is removed, A is
    // at 2 - 1 = 1.
    return live_ - LiveUpTo(found->second.back());
}

void TopInsertedRows::Add(std::size_t sequence, int delta) {
    for (std::size_t i = sequence; i < tree_.size(); i += i & (~i + 1)) {
        tree_[i] += delta;
    }
}

int TopInsertedRows::LiveUpTo(std::size_t sequence) const {
    int sum = 0;
    for (std::size_t i = sequence; i > 0; i -= i & (~i + 1)) {
        sum += tree_[i];
    }
    return sum;
}
