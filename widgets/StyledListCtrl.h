#pragma once

#include <QHeaderView>
#include <QString>
#include <QTableView>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "widgets/CellStyle.h"

class QSortFilterProxyModel;
class RowRecord;
class StyledListDelegate;
class StyledListModel;

// A row or a cell as InsertItem and SetItem take it: which cell, and which of
// its text and the caller's data value to set (unset parts stay as they are).
struct ListItem {
    int row = 0;
    int column = 0;
    std::optional<QString> text;
    std::optional<std::uint32_t> data;
};

// The console's report list: a list view whose single cells can show their
// own text colour and bold, italic, underlined or struck-out type.
//
// Texts, columns and selection are the view's own (a StyledListModel and the
// view's selection model). Beside each row's texts the model keeps its
// RowRecord, with the caller's data value and one CellStyle per cell; the
// control paints through StyledListDelegate. Records are owned by the
// control: they go with their row (DeleteItem, DeleteAllItems) and with the
// control.
//
// The view shows the rows through a sort and filter model (plain by default:
// every row, in the list's order). Rows in this interface are always the
// list's own rows, whatever the view shows and in which order; ViewIndex and
// RowOfViewIndex translate for the view's indexes and selection.
//
// Rows and columns are zero-based. Operations on a row or cell that does not
// exist do nothing and report failure. UI thread only.
class StyledListCtrl : public QTableView {
    Q_OBJECT

public:
    explicit StyledListCtrl(QWidget* parent = nullptr);
    ~StyledListCtrl() override;

    // The column headings.
    QHeaderView* header() const { return horizontalHeader(); }

    // Inserts a column with a heading, the alignment of its heading and cells
    // and, unless -1, a width; a column beyond the last is appended. Every row
    // gets an empty cell there; the later cells move one column to the right
    // together with their styles. Returns the new column's index, or -1 (and
    // nothing changes) for a negative column.
    int InsertColumn(int column, const QString& heading, Qt::Alignment format = Qt::AlignLeft,
                     int width = -1);
    // Changes a column's heading; false when there is no such column.
    bool SetColumnHeading(int column, const QString& heading);

    // Inserts a row at item.row (appended beyond the last) with item.text in
    // its first cell, empty further cells, plain styles and item.data as the
    // caller's value. Returns the new row's index; -1 for a negative row or a
    // column other than 0.
    int InsertItem(const ListItem& item);

    // Sets the text of cell (item.row, item.column) and/or the row's caller
    // value. False when the row or (with a text) the column does not exist.
    bool SetItem(const ListItem& item);

    // Removes a row and releases its record. False when there is no such row.
    bool DeleteItem(int row);
    // Removes every row and releases every record.
    bool DeleteAllItems();

    // Sets a cell's text colour (0x00BBGGRR). It shows only while the cell's
    // flags hold CellTextColor. With `redraw` the row is repainted.
    bool SetCellTextColor(int row, int column, ColorRef color, bool redraw);
    // Replaces a cell's style flags; its font is made afresh at the next paint.
    bool SetCellStyle(int row, int column, std::uint32_t flags, bool redraw);

    int ItemCount() const;
    int ColumnCount() const;
    // The text of a cell; empty when there is no such cell.
    QString ItemText(int row, int column) const;
    bool SetItemText(int row, int column, const QString& text);
    // Sets many cells of one column, (row, text), as one change: a sorted
    // view sorts once, not once per cell. Rows that do not exist are skipped.
    void SetColumnTexts(int column, const std::vector<std::pair<int, QString>>& texts);
    // The caller's data value of a row, when one was given.
    std::optional<std::uint32_t> ItemData(int row) const;

    // The record of a row; null when there is no such row.
    const RowRecord* Record(int row) const;
    // Cell fonts made by painting so far.
    std::uint64_t FontsMade() const;

    // Puts `sortFilter` (owned from now on) between the list and the view, in
    // place of the plain one. The view's selection model is replaced with it:
    // call before connecting to selectionModel().
    void SetSortFilter(QSortFilterProxyModel* sortFilter);
    QSortFilterProxyModel& SortFilter() const { return *view_; }
    // The model holding the list's own rows (the sort filter's source).
    StyledListModel& Items() const { return *model_; }
    // The order a first click on a column's heading sorts in (ascending
    // unless set).
    void SetInitialSortOrder(int column, Qt::SortOrder order);
    // The view's index of a cell; invalid when the row is filtered out or
    // does not exist.
    QModelIndex ViewIndex(int row, int column = 0) const;
    // The list's row of a view index; -1 for an invalid one.
    int RowOfViewIndex(const QModelIndex& index) const;

private:
    RowRecord* MutableRecord(int row) const;
    CellStyle* FindCell(int row, int column) const;
    void RedrawRow(int row);

    StyledListModel* model_;
    QSortFilterProxyModel* view_ = nullptr;
    StyledListDelegate* delegate_;
};
