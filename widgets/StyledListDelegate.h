#pragma once

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <optional>

class RowRecord;

// Paints the cells of a StyledListCtrl from their styles. For each cell it
// resolves:
// - text colour: the highlight text colour in a selected row, else the cell's
//   own colour when it has CellTextColor, else the list's text colour;
// - background: the highlight background in a selected row, else the list's;
// - font: the cell's cached font; else, when it has font bits, a font derived
//   from the list's font (taken at the first paint and kept) and cached in
//   the cell; else the list's own font.
// So a selected row shows the two highlight colours in every cell, and fonts
// are made once per styled cell until its style changes. UI thread only.
class StyledListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `recordOfRow` gives the record of a row, or null for a row without one
    // (painted as a plain row).
    StyledListDelegate(std::function<RowRecord*(int row)> recordOfRow, QColor highlightText,
                       QColor highlightBackground, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Cell fonts made so far.
    std::uint64_t FontsMade() const { return fontsMade_; }

private:
    std::function<RowRecord*(int row)> recordOfRow_;
    QColor highlightText_;
    QColor highlightBackground_;
    mutable std::optional<QFont> baseFont_;
    mutable std::uint64_t fontsMade_ = 0;
};
