#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/RowRecord.h"

// The rows and columns of a StyledListCtrl: per column a heading and its
// alignment, per row one text per cell and the row's RowRecord.
//
// It is made for long lists that grow at the top: a row is found by its
// position in O(1) (a QStandardItemModel finds an item's own row by a search
// that grows with the rows inserted above it since), putting a row on top
// moves none of the others, and a row costs a few hundred bytes. Texts are
// kept in UTF-8, where short ones need no allocation of their own. Only the
// text (display role) can be read through the model; styles are read from
// the records. UI thread only.
class StyledListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit StyledListModel(QObject* parent = nullptr);
    ~StyledListModel() override;

    // Inserts a column (appended beyond the last): every row gets an empty
    // cell there, and its record an empty cell style.
    void InsertColumn(int column, const QString& heading, Qt::Alignment format);
    // Changes a column's heading; false when there is no such column.
    bool SetHeading(int column, const QString& heading);
    // The order a first click on the column's heading sorts in (ascending
    // unless set).
    void SetInitialSortOrder(int column, Qt::SortOrder order);

    // Inserts a row (appended beyond the last) with `text` in its first cell
    // and a new record; returns its index.
    int InsertRow(int row, const QString& text, std::optional<std::uint32_t> callerData);
    // Changes a cell's text; an unchanged text changes nothing. False when
    // there is no such cell.
    bool SetText(int row, int column, const QString& text);
    QString Text(int row, int column) const;
    // Changes many cells of one column at once (row, text), told to the
    // views as one change of the rows between the first and the last
    // changed: one re-sort instead of one per cell. Rows that do not exist
    // are skipped.
    void SetColumnTexts(int column, const std::vector<std::pair<int, QString>>& texts);
    bool RemoveRow(int row);
    void RemoveAllRows();

    // The record of a row; null when there is no such row.
    RowRecord* Record(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Column {
        QString heading;
        Qt::Alignment format;
        std::optional<Qt::SortOrder> initialOrder;
    };
    struct Row {
        explicit Row(int columns) : record(columns), texts(static_cast<std::size_t>(columns)) {}
        RowRecord record;
        std::vector<std::string> texts;  // one per column
    };

    // The text of a cell; null when there is no such cell.
    std::string* Cell(int row, int column) const;

    std::vector<Column> columns_;
    std::deque<std::unique_ptr<Row>> rows_;
};
