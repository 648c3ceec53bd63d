/*
 * Paints each cell through the current style after swapping in colours and a font resolved from
 * the row's record, which it fetches through the callback given at construction.
 */
#include "widgets/StyledListDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <memory>
#include <utility>

#include "widgets/RowRecord.h"

StyledListDelegate::StyledListDelegate(std::function<RowRecord*(int row)> recordOfRow,
                                       QColor highlightText, QColor highlightBackground,
                                       QObject* parent)
    : QStyledItemDelegate(parent),
      recordOfRow_(std::move(recordOfRow)),
      highlightText_(highlightText),
      highlightBackground_(highlightBackground) {}

void StyledListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The first painted option's font becomes the base of every derived font and is not refreshed
    // afterwards.
    if (!baseFont_) {
        baseFont_ = option.font;
    }
    QStyleOptionViewItem cellOption(option);
    initStyleOption(&cellOption, index);

    // Cells take the alignment of their column's heading.
    const QVariant format =
        index.model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
    // An alignment of AlignRight, for example, becomes AlignRight with vertical centring; without
    // a heading alignment the option's own stays.
    if (format.isValid()) {
        cellOption.displayAlignment =
            (Qt::Alignment(format.toInt()) & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    }

    RowRecord* record = recordOfRow_ ? recordOfRow_(index.row()) : nullptr;
    CellStyle* cell = record != nullptr ? record->Cell(index.column()) : nullptr;

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    QColor textColor;
    // Clearing State_Selected makes the style paint backgroundBrush instead of its own selection,
    // so the stored highlight colours show even when the view lacks the focus.
    if (selected) {
        textColor = highlightText_;
        // The view's own selection painting is replaced by the highlight
        // colours resolved here.
        cellOption.state &= ~QStyle::State_Selected;
        cellOption.backgroundBrush = highlightBackground_;
    } else if (cell != nullptr && cell->HasTextColor()) {
        textColor = ColorFromRef(cell->textColor);
    } else {
        textColor = option.palette.color(QPalette::Text);
    }
    cellOption.palette.setColor(QPalette::Text, textColor);

    // A font is derived only while the cell holds no cached one, and each derivation is counted
    // for FontsMade.
    if (cell != nullptr && !cell->font && cell->HasFont()) {
        cell->font = std::make_unique<QFont>(DeriveCellFont(*baseFont_, cell->flags));
        ++fontsMade_;
    }
    if (cell != nullptr && cell->font) {
        cellOption.font = *cell->font;
        cellOption.fontMetrics = QFontMetrics(*cell->font);
    }

    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cellOption, painter, widget);
}
