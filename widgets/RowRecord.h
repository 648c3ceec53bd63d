#pragma once

#include <cstdint>
#include <vector>

#include "widgets/CellStyle.h"

// The styled list's record of one row: the caller's data value and one
// CellStyle per column. The list owns every record; a record lives from the
// row's insertion to its removal, and goes with the list.
class RowRecord {
public:
    explicit RowRecord(int columnCount);
    ~RowRecord();
    RowRecord(const RowRecord&) = delete;
    RowRecord& operator=(const RowRecord&) = delete;

    std::uint32_t callerData = 0;
    bool hasCallerData = false;

    // The style of `column`; null when the row has no such cell.
    CellStyle* Cell(int column);
    const CellStyle* Cell(int column) const;
    int CellCount() const { return 1 + static_cast<int>(furtherCells_.size()); }

    // Makes room for a new, empty cell at `column`: the cells from `column`
    // on move one column to the right, together with their texts.
    void InsertCell(int column);

    // How many records exist in the process; for leak checks.
    static int Alive();

private:
    CellStyle firstCell_;
    std::vector<CellStyle> furtherCells_;  // entry k is column k + 1
};
