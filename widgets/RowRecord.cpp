/*
 * Keeps per-row cell styles with column 0 held apart from the rest, and counts live records in a
 * process-wide atomic that the constructor raises and the destructor lowers.
 */
#include "widgets/RowRecord.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
std::atomic<int> aliveRecords{0};
}

// A record for 3 columns holds two further cells; zero or negative counts still leave the first
// cell.
RowRecord::RowRecord(int columnCount)
    : furtherCells_(static_cast<std::size_t>(std::max(columnCount - 1, 0))) {
    ++aliveRecords;
}

RowRecord::~RowRecord() {
    --aliveRecords;
}

int RowRecord::Alive() {
    return aliveRecords.load();
}

CellStyle* RowRecord::Cell(int column) {
    if (column == 0) {
        return &firstCell_;
    }
    // With two further cells, column 2 maps to entry 1 and column 3 gives null.
    if (column < 0 || column > static_cast<int>(furtherCells_.size())) {
        return nullptr;
    }
    return &furtherCells_[static_cast<std::size_t>(column - 1)];
}

const CellStyle* RowRecord::Cell(int column) const {
    return const_cast<RowRecord*>(this)->Cell(column);
}

void RowRecord::InsertCell(int column) {
    if (column <= 0) {
        // The first cell's style moves to column 1 along with its text.
        furtherCells_.insert(furtherCells_.begin(), std::move(firstCell_));
        firstCell_ = CellStyle{};
        return;
    }
    const auto position = std::min(static_cast<std::size_t>(column - 1), furtherCells_.size());
    furtherCells_.insert(furtherCells_.begin() + static_cast<std::ptrdiff_t>(position),
                         CellStyle{});
}
