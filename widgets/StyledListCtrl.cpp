#include "widgets/StyledListCtrl.h"

#include <QHeaderView>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <algorithm>
#include <memory>
#include <utility>

#include "widgets/RowRecord.h"
#include "widgets/StyledListDelegate.h"

namespace {

// A row's record hangs on the model's vertical header item of that row. The
// model keeps those items in step with its rows (they move when rows are
// inserted above, and are deleted with their row and with the model) and
// leaves them where they are when columns are inserted; the tree view never
// shows them.
class RowRecordItem : public QStandardItem {
public:
    explicit RowRecordItem(std::unique_ptr<RowRecord> record) : record_(std::move(record)) {}
    RowRecord* Record() const { return record_.get(); }

private:
    std::unique_ptr<RowRecord> record_;
};

std::unique_ptr<QStandardItem> MakeCell(const QString& text = {}) {
    auto cell = std::make_unique<QStandardItem>(text);
    cell->setEditable(false);
    return cell;
}

}  // namespace

StyledListCtrl::StyledListCtrl(QWidget* parent)
    : QTableView(parent), model_(new QStandardItemModel(this)), delegate_(nullptr) {
    // The highlight colours are read once; the selection shows in them whether
    // or not the list has the focus.
    QPalette colours = palette();
    const QColor highlightText = colours.color(QPalette::Active, QPalette::HighlightedText);
    const QColor highlightBackground = colours.color(QPalette::Active, QPalette::Highlight);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, highlightText);
    colours.setColor(QPalette::Inactive, QPalette::Highlight, highlightBackground);
    setPalette(colours);

    // The delegate paints the view's rows.
    delegate_ = new StyledListDelegate(
        [this](int viewRow) { return MutableRecord(RowOfViewIndex(view_->index(viewRow, 0))); },
        highlightText, highlightBackground, this);
    SetSortFilter(new QSortFilterProxyModel(this));
    setItemDelegate(delegate_);
    // A flat list of rows: a table without grid or row headings. (A tree
    // view lays out every row again after each insertion, which a list of
    // tens of thousands of rows taking new rows all the time cannot afford.)
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

StyledListCtrl::~StyledListCtrl() = default;

int StyledListCtrl::InsertColumn(int column, const QString& heading, Qt::Alignment format,
                                 int width) {
    if (column < 0) {
        return -1;
    }
    column = std::min(column, model_->columnCount());
    if (!model_->insertColumn(column)) {
        return -1;
    }
    auto headingItem = std::make_unique<QStandardItem>(heading);
    headingItem->setTextAlignment((format & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    model_->setHorizontalHeaderItem(column, headingItem.release());
    for (int row = 0; row < model_->rowCount(); ++row) {
        model_->setItem(row, column, MakeCell().release());
        if (RowRecord* record = MutableRecord(row)) {
            record->InsertCell(column);
        }
    }
    if (width != -1) {
        setColumnWidth(column, width);
    }
    return column;
}

int StyledListCtrl::InsertItem(const ListItem& item) {
    if (item.row < 0 || item.column != 0) {
        return -1;
    }
    const int row = std::min(item.row, model_->rowCount());
    const int columns = model_->columnCount();
    QList<QStandardItem*> cells;
    for (int column = 0; column < columns; ++column) {
        cells.append(MakeCell(column == 0 ? item.text.value_or(QString()) : QString()).release());
    }
    model_->insertRow(row, cells);

    auto record = std::make_unique<RowRecord>(columns);
    if (item.data) {
        record->callerData = *item.data;
        record->hasCallerData = true;
    }
    model_->setVerticalHeaderItem(row, new RowRecordItem(std::move(record)));
    return row;
}

bool StyledListCtrl::SetItem(const ListItem& item) {
    RowRecord* record = MutableRecord(item.row);
    if (record == nullptr) {
        return false;
    }
    if (item.text) {
        if (item.column < 0 || item.column >= model_->columnCount()) {
            return false;
        }
        if (QStandardItem* cell = model_->item(item.row, item.column)) {
            cell->setText(*item.text);
        } else {
            model_->setItem(item.row, item.column, MakeCell(*item.text).release());
        }
    }
    if (item.data) {
        record->callerData = *item.data;
        record->hasCallerData = true;
    }
    return true;
}

bool StyledListCtrl::DeleteItem(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return false;
    }
    return model_->removeRow(row);
}

bool StyledListCtrl::DeleteAllItems() {
    const int rows = model_->rowCount();
    return rows == 0 || model_->removeRows(0, rows);
}

bool StyledListCtrl::SetCellTextColor(int row, int column, ColorRef color, bool redraw) {
    CellStyle* cell = FindCell(row, column);
    if (cell == nullptr) {
        return false;
    }
    cell->textColor = color;
    if (redraw) {
        RedrawRow(row);
    }
    return true;
}

bool StyledListCtrl::SetCellStyle(int row, int column, std::uint32_t flags, bool redraw) {
    CellStyle* cell = FindCell(row, column);
    if (cell == nullptr) {
        return false;
    }
    cell->SetFlags(flags);
    if (redraw) {
        RedrawRow(row);
    }
    return true;
}

int StyledListCtrl::ItemCount() const {
    return model_->rowCount();
}

int StyledListCtrl::ColumnCount() const {
    return model_->columnCount();
}

QString StyledListCtrl::ItemText(int row, int column) const {
    const QStandardItem* cell = model_->item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

bool StyledListCtrl::SetItemText(int row, int column, const QString& text) {
    return SetItem(ListItem{row, column, text, std::nullopt});
}

std::optional<std::uint32_t> StyledListCtrl::ItemData(int row) const {
    const RowRecord* record = Record(row);
    if (record == nullptr || !record->hasCallerData) {
        return std::nullopt;
    }
    return record->callerData;
}

const RowRecord* StyledListCtrl::Record(int row) const {
    return MutableRecord(row);
}

std::uint64_t StyledListCtrl::FontsMade() const {
    return delegate_->FontsMade();
}

RowRecord* StyledListCtrl::MutableRecord(int row) const {
    if (row < 0 || row >= model_->rowCount()) {
        return nullptr;
    }
    const auto* holder = dynamic_cast<const RowRecordItem*>(model_->verticalHeaderItem(row));
    return holder != nullptr ? holder->Record() : nullptr;
}

CellStyle* StyledListCtrl::FindCell(int row, int column) const {
    RowRecord* record = MutableRecord(row);
    return record != nullptr ? record->Cell(column) : nullptr;
}

void StyledListCtrl::SetSortFilter(QSortFilterProxyModel* sortFilter) {
    QSortFilterProxyModel* previous = view_;
    sortFilter->setParent(this);
    sortFilter->setSourceModel(model_);
    view_ = sortFilter;
    QItemSelectionModel* previousSelection = selectionModel();
    setModel(view_);
    delete previousSelection;
    delete previous;
}

QModelIndex StyledListCtrl::ViewIndex(int row, int column) const {
    return view_->mapFromSource(model_->index(row, column));
}

int StyledListCtrl::RowOfViewIndex(const QModelIndex& index) const {
    const QModelIndex item = index.model() == view_ ? view_->mapToSource(index) : QModelIndex();
    return item.isValid() ? item.row() : -1;
}

void StyledListCtrl::RedrawRow(int row) {
    QRect area = visualRect(ViewIndex(row, 0));
    if (area.isValid()) {
        area.setLeft(0);
        area.setRight(viewport()->width());
        viewport()->update(area);
    }
}
