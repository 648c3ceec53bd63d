/*
 * Wires a StyledListModel, a sort-filter proxy and a StyledListDelegate into a table view used as
 * a single-selection row list. Calls take the list's own rows and go to the model; the delegate
 * gets records through a lambda that maps each view row back through the proxy. Style setters
 * change a cell in its row's record and can repaint that row across the viewport.
 */
#include "widgets/StyledListCtrl.h"

#include <QHeaderView>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <algorithm>

#include "widgets/RowRecord.h"
#include "widgets/StyledListDelegate.h"
#include "widgets/StyledListModel.h"

StyledListCtrl::StyledListCtrl(QWidget* parent)
    : QTableView(parent), model_(new StyledListModel(this)), delegate_(nullptr) {
    // The highlight colours are read once; the selection shows in them whether
    // or not the list has the focus.
    QPalette colours = palette();
    // Copying the active highlight colours into the inactive group keeps a selected row looking
    // the same when the focus moves elsewhere.
    const QColor highlightText = colours.color(QPalette::Active, QPalette::HighlightedText);
    const QColor highlightBackground = colours.color(QPalette::Active, QPalette::Highlight);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, highlightText);
    colours.setColor(QPalette::Inactive, QPalette::Highlight, highlightBackground);
    setPalette(colours);

    // The delegate paints the view's rows.
    delegate_ = new StyledListDelegate(
        [this](int viewRow) { return MutableRecord(RowOfViewIndex(view_->index(viewRow, 0))); },
        highlightText, highlightBackground, this);
    // The delegate's lambda reads view_ only when painting, so it maps through this proxy and
    // through any later replacement.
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
    // Fixed row height is the font's line height plus 4 pixels, so a 16-pixel line gives 20-pixel
    // rows.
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
    // A column past the end is appended: with 3 columns, a request for 9 becomes 3, which is also
    // the index returned.
    column = std::min(column, model_->columnCount());
    model_->InsertColumn(column, heading, format);
    if (width != -1) {
        setColumnWidth(column, width);
    }
    return column;
}

bool StyledListCtrl::SetColumnHeading(int column, const QString& heading) {
    return model_->SetHeading(column, heading);
}

int StyledListCtrl::InsertItem(const ListItem& item) {
    // Only whole rows are inserted, so a cell in another column is refused here; SetItem sets
    // further cells.
    if (item.row < 0 || item.column != 0) {
        return -1;
    }
    return model_->InsertRow(item.row, item.text.value_or(QString()), item.data);
}

bool StyledListCtrl::SetItem(const ListItem& item) {
    RowRecord* record = MutableRecord(item.row);
    if (record == nullptr) {
        return false;
    }
    // When only data is given, item.column is not checked; with a text, a bad column fails before
    // any data is stored.
    if (item.text && !model_->SetText(item.row, item.column, *item.text)) {
        return false;
    }
    if (item.data) {
        record->callerData = *item.data;
        record->hasCallerData = true;
    }
    return true;
}

bool StyledListCtrl::DeleteItem(int row) {
    return model_->RemoveRow(row);
}

bool StyledListCtrl::DeleteAllItems() {
    model_->RemoveAllRows();
    return true;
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
    return model_->Text(row, column);
}

bool StyledListCtrl::SetItemText(int row, int column, const QString& text) {
    return SetItem(ListItem{row, column, text, std::nullopt});
}

void StyledListCtrl::SetColumnTexts(int column, const std::vector<std::pair<int, QString>>& texts) {
    model_->SetColumnTexts(column, texts);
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
    return model_->Record(row);
}

CellStyle* StyledListCtrl::FindCell(int row, int column) const {
    RowRecord* record = MutableRecord(row);
    return record != nullptr ? record->Cell(column) : nullptr;
}

void StyledListCtrl::SetInitialSortOrder(int column, Qt::SortOrder order) {
    model_->SetInitialSortOrder(column, order);
}

void StyledListCtrl::SetSortFilter(QSortFilterProxyModel* sortFilter) {
    QSortFilterProxyModel* previous = view_;
    // Ownership passes through the QObject parent; the proxy reads from the list's model whatever
    // it held before.
    sortFilter->setParent(this);
    sortFilter->setSourceModel(model_);
    view_ = sortFilter;
    // setModel makes a new selection model for the proxy and leaves the old one alive, so the old
    // one is deleted here after the switch, as is the previous proxy.
    QItemSelectionModel* previousSelection = selectionModel();
    setModel(view_);
    delete previousSelection;
    delete previous;
}

QModelIndex StyledListCtrl::ViewIndex(int row, int column) const {
    return view_->mapFromSource(model_->index(row, column));
}

int StyledListCtrl::RowOfViewIndex(const QModelIndex& index) const {
    // An index of another model, such as the list's own, yields -1 rather than a row read from the
    // wrong model.
    const QModelIndex item = index.model() == view_ ? view_->mapToSource(index) : QModelIndex();
    return item.isValid() ? item.row() : -1;
}

void StyledListCtrl::RedrawRow(int row) {
    // visualRect gives an invalid rect when the row is filtered out or missing, and then nothing
    // is repainted.
    QRect area = visualRect(ViewIndex(row, 0));
    if (area.isValid()) {
        // Widening the strip to the viewport's full width repaints every column of the row, not
        // just its first cell.
        area.setLeft(0);
        area.setRight(viewport()->width());
        viewport()->update(area);
    }
}
