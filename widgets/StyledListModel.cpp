/*
 * Stores column headings and each row's UTF-8 cell texts plus its RowRecord, and reports every
 * change through the begin/end calls and dataChanged so attached views and proxies stay in step.
 * Rows sit in a deque of owned pointers, so a Row object does not move when others are inserted or
 * removed, and a record pointer stays valid until its row is erased. Texts and record cells share
 * the same column positions, which InsertColumn keeps aligned.
 */
#include "widgets/StyledListModel.h"

#include <algorithm>

StyledListModel::StyledListModel(QObject* parent) : QAbstractTableModel(parent) {}

StyledListModel::~StyledListModel() = default;

void StyledListModel::InsertColumn(int column, const QString& heading, Qt::Alignment format) {
    // Out-of-range positions are clamped: -2 becomes 0 and, with 3 columns, 9 becomes 3.
    column = std::clamp(column, 0, static_cast<int>(columns_.size()));
    beginInsertColumns(QModelIndex(), column, column);
    columns_.insert(columns_.begin() + column, Column{heading, format, std::nullopt});
    for (const std::unique_ptr<Row>& row : rows_) {
        row->texts.insert(row->texts.begin() + column, std::string());
        // The record's styles shift together with the texts, so every style stays with its own
        // text.
        row->record.InsertCell(column);
    }
    endInsertColumns();
}

bool StyledListModel::SetHeading(int column, const QString& heading) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        return false;
    }
    columns_[static_cast<std::size_t>(column)].heading = heading;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

void StyledListModel::SetInitialSortOrder(int column, Qt::SortOrder order) {
    if (column >= 0 && column < static_cast<int>(columns_.size())) {
        columns_[static_cast<std::size_t>(column)].initialOrder = order;
    }
}

int StyledListModel::InsertRow(int row, const QString& text,
                               std::optional<std::uint32_t> callerData) {
    row = std::clamp(row, 0, static_cast<int>(rows_.size()));
    auto added = std::make_unique<Row>(static_cast<int>(columns_.size()));
    // With no columns yet the row has no text slot, so the text is dropped, though its record
    // still has its first cell style.
    if (!added->texts.empty()) {
        added->texts.front() = text.toStdString();
    }
    if (callerData) {
        added->record.callerData = *callerData;
        added->record.hasCallerData = true;
    }
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, std::move(added));
    endInsertRows();
    return row;
}

std::string* StyledListModel::Cell(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 ||
        column >= static_cast<int>(columns_.size())) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(row)]->texts[static_cast<std::size_t>(column)];
}

bool StyledListModel::SetText(int row, int column, const QString& text) {
    std::string* cell = Cell(row, column);
    if (cell == nullptr) {
        return false;
    }
    std::string value = text.toStdString();
    // Writing the same text again sends no signal, so an unchanged value never triggers a re-sort
    // or repaint.
    if (value != *cell) {
        *cell = std::move(value);
        const QModelIndex changed = index(row, column);
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
    }
    return true;
}

void StyledListModel::SetColumnTexts(int column,
                                     const std::vector<std::pair<int, QString>>& texts) {
    int first = -1;
    int last = -1;
    for (const auto& [row, text] : texts) {
        std::string* cell = Cell(row, column);
        std::string value = text.toStdString();
        if (cell == nullptr || *cell == value) {
            continue;
        }
        *cell = std::move(value);
        // One signal covers the span from the lowest to the highest changed row: changes at rows 3
        // and 7 report rows 3 to 7, unchanged rows between them included.
        first = first == -1 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first != -1) {
        Q_EMIT dataChanged(index(first, column), index(last, column), {Qt::DisplayRole});
    }
}

QString StyledListModel::Text(int row, int column) const {
    const std::string* cell = Cell(row, column);
    return cell != nullptr ? QString::fromStdString(*cell) : QString();
}

bool StyledListModel::RemoveRow(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row);
    // Erasing the owning pointer destroys the row's texts and its record.
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void StyledListModel::RemoveAllRows() {
    if (rows_.empty()) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
}

RowRecord* StyledListModel::Record(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(row)]->record;
}

int StyledListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StyledListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant StyledListModel::data(const QModelIndex& index, int role) const {
    // Indexes of other models, such as a proxy's, are refused; callers must map to this model
    // first.
    if (role != Qt::DisplayRole || index.model() != this) {
        return {};
    }
    const std::string* cell = Cell(index.row(), index.column());
    return cell != nullptr ? QVariant(QString::fromStdString(*cell)) : QVariant();
}

QVariant StyledListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(columns_.size())) {
        // Vertical headers and unknown sections get the base class's defaults.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const Column& column = columns_[static_cast<std::size_t>(section)];
    switch (role) {
        case Qt::DisplayRole:
            return column.heading;
        case Qt::TextAlignmentRole:
            return static_cast<int>((column.format & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
        case Qt::InitialSortOrderRole:
            // Without a stored order this yields an empty value, which leaves the view's default
            // ascending sort.
            return column.initialOrder ? QVariant(static_cast<int>(*column.initialOrder))
                                       : QVariant();
        default:
            return {};
    }
}

Qt::ItemFlags StyledListModel::flags(const QModelIndex& index) const {
    // Cells are enabled and selectable but never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
