// The styled list: rendered into images whose pixels are read, and its row
// and cell records.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "widgets/RowRecord.h"
#include "widgets/StyledListCtrl.h"

namespace {

constexpr ColorRef kRed = MakeColorRef(220, 0, 0);
constexpr ColorRef kOnlineBlue = 0x582603;  // the console's "Online" colour, 0x00BBGGRR

// Compares red, green and blue separately, each within `tolerance`; alpha is ignored.
bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of `area` within `tolerance` of `colour`.
int CountNear(const QImage& image, QRect area, QColor colour, int tolerance = 24) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so the loops
    // use <= to cover the whole rectangle.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += Near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return count;
}

// Pixels of `area` that differ from its top-left pixel (its background).
int Ink(const QImage& image, QRect area) {
    // The background is taken from the top-left pixel, and Cell insets each rectangle by one
    // pixel, so that pixel lies inside the cell. A tolerance of 8 counts every anti-aliased glyph
    // pixel that visibly differs from it.
    const QColor background = image.pixelColor(area.topLeft());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += Near(image.pixelColor(x, y), background, 8) ? 0 : 1;
        }
    }
    return count;
}

// Every test gets a new list with a fixed 13-pixel font, so pixel counts stay comparable between
// runs. MultiSelection lets a second Select add a row without dropping the first. Each
// InsertColumn appends and returns its index: 0, 1, 2, then 3.
class StyledListCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<StyledListCtrl>();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        list->setFont(font);
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        for (int column = 0; column < 4; ++column) {
            ASSERT_EQ(list->InsertColumn(column, QStringLiteral("Col %1").arg(column),
                                         Qt::AlignLeft, 110),
                      column);
        }
        list->resize(480, 260);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }

    // Appends a row whose cells read `text`.
    int AddRow(const QString& text) {
        // The row is inserted at ItemCount, which appends it. Only column 0 is given at insertion,
        // and the text of the other columns is set afterwards.
        const int row = list->InsertItem(ListItem{list->ItemCount(), 0, text, std::nullopt});
        for (int column = 1; column < list->ColumnCount(); ++column) {
            list->SetItemText(row, column, text);
        }
        return row;
    }

    QImage Render() const {
        // Converting to RGB32 gives every image the same format, so pixelColor reads and
        // whole-image comparisons match.
        return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRect Cell(int row, int column) const {
        return list->visualRect(list->model()->index(row, column)).adjusted(1, 1, -1, -1);
    }
    void Select(int row, bool selected) const {
        // The Rows flag widens the column-0 index to the whole row.
        list->selectionModel()->select(
            list->model()->index(row, 0),
            (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                QItemSelectionModel::Rows);
    }

    QColor TextColour() const { return list->palette().color(QPalette::Text); }
    QColor HighlightText() const {
        return list->palette().color(QPalette::Active, QPalette::HighlightedText);
    }

    std::unique_ptr<StyledListCtrl> list;
};

}  // namespace

// A colour shows only when the CellTextColor flag is set. When the row is selected, every cell
// paints in HighlightedText and the red disappears, and the red returns once the row is
// deselected.
TEST_F(StyledListCtrlTest, AColouredCellShowsItsColourUnselectedAndTheHighlightTextSelected) {
    const int row = AddRow(QStringLiteral("HHHHHH"));
    list->SetCellTextColor(row, 1, kRed, true);
    list->SetCellStyle(row, 1, CellTextColor, true);

    QImage image = Render();
    EXPECT_GT(CountNear(image, Cell(row, 1), ColorFromRef(kRed)), 10);
    EXPECT_EQ(CountNear(image, Cell(row, 1), TextColour()), 0);
    // Its neighbour keeps the list's text colour.
    EXPECT_GT(CountNear(image, Cell(row, 2), TextColour()), 10);

    Select(row, true);
    image = Render();
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(CountNear(image, Cell(row, column), ColorFromRef(kRed)), 0) << column;
        EXPECT_GT(CountNear(image, Cell(row, column), HighlightText()), 10) << column;
    }
    // Painting leaves nothing behind: the next paint of the selected row is
    // the same, and once deselected the row shows its colour again.
    EXPECT_EQ(Render(), image);
    Select(row, false);
    EXPECT_GT(CountNear(Render(), Cell(row, 1), ColorFromRef(kRed)), 10);
}

// Bold is measured by ink: bold strokes must cover at least a fifth more pixels than the plain
// row. For example, with 300 plain pixels the bold cell needs more than 360. In the selected state
// the blue disappears but the cell stays bold.
TEST_F(StyledListCtrlTest, ABoldCellPaintsBoldInBothStates) {
    const int plain = AddRow(QStringLiteral("WWWWWW"));
    const int bold = AddRow(QStringLiteral("WWWWWW"));
    list->SetCellTextColor(bold, 0, kOnlineBlue, true);
    list->SetCellStyle(bold, 0, CellTextColor | CellBold, true);

    QImage image = Render();
    const int plainInk = Ink(image, Cell(plain, 0));
    EXPECT_GT(Ink(image, Cell(bold, 0)), plainInk + plainInk / 5);
    EXPECT_GT(CountNear(image, Cell(bold, 0), ColorFromRef(kOnlineBlue)), 10);

    Select(plain, true);
    Select(bold, true);
    image = Render();
    const int plainSelectedInk = Ink(image, Cell(plain, 0));
    EXPECT_GT(Ink(image, Cell(bold, 0)), plainSelectedInk + plainSelectedInk / 5);
    EXPECT_EQ(CountNear(image, Cell(bold, 0), ColorFromRef(kOnlineBlue)), 0);
}

// Without the CellTextColor flag, setting a colour must leave the rendered image identical, even
// with the last argument true.
TEST_F(StyledListCtrlTest, AColourWithoutItsFlagChangesNothing) {
    const int row = AddRow(QStringLiteral("Offline"));
    const QImage before = Render();
    list->SetCellTextColor(row, 1, kRed, true);
    list->SetCellTextColor(row, 0, kOnlineBlue, true);
    EXPECT_EQ(Render(), before);
}

// Columns 1 and 3 must match the reference row pixel for pixel. That shows the bold or italic font
// of a styled cell is not carried over to the plain cell painted after it.
TEST_F(StyledListCtrlTest, APlainCellAfterABoldFirstCellPaintsInTheListsFont) {
    const int reference = AddRow(QStringLiteral("Connected"));
    const int styled = AddRow(QStringLiteral("Connected"));
    list->SetCellStyle(styled, 0, CellBold, true);
    list->SetCellStyle(styled, 2, CellItalic, true);

    const QImage image = Render();
    EXPECT_NE(image.copy(Cell(styled, 0)), image.copy(Cell(reference, 0)));
    EXPECT_EQ(image.copy(Cell(styled, 1)), image.copy(Cell(reference, 1)));
    EXPECT_NE(image.copy(Cell(styled, 2)), image.copy(Cell(reference, 2)));
    EXPECT_EQ(image.copy(Cell(styled, 3)), image.copy(Cell(reference, 3)));
}

// FontsMade stays 0 until the first paint, then reaches 3: one each for cells (0,0), (0,3) and
// (2,1). The colour-only cell needs none. Selecting a row and painting again makes no new fonts.
// Switching (0,0) to italic makes one more font, 4, and row 1 is unchanged by it.
TEST_F(StyledListCtrlTest, AFontIsMadeOncePerStyledCellAndAgainAfterItsStyleChanges) {
    for (int i = 0; i < 6; ++i) {
        AddRow(QStringLiteral("row %1").arg(i));
    }
    list->SetCellStyle(0, 0, CellBold | CellTextColor, true);
    list->SetCellStyle(0, 3, CellUnderline, true);
    list->SetCellStyle(2, 1, CellStrikeOut | CellItalic, true);
    list->SetCellStyle(4, 2, CellTextColor, true);  // colour only: no font
    EXPECT_EQ(list->FontsMade(), 0U);

    Render();
    EXPECT_EQ(list->FontsMade(), 3U);
    Select(0, true);
    for (int i = 0; i < 5; ++i) {
        Render();
        // repaint() paints the viewport at once, giving a paint pass beyond the one done by grab.
        list->viewport()->repaint();
    }
    EXPECT_EQ(list->FontsMade(), 3U);

    const QImage boldFirst = Render();
    list->SetCellStyle(0, 0, CellItalic, true);
    const QImage italicFirst = Render();
    EXPECT_EQ(list->FontsMade(), 4U);
    EXPECT_NE(italicFirst.copy(Cell(0, 0)), boldFirst.copy(Cell(0, 0)));
    EXPECT_EQ(italicFirst.copy(Cell(1, 0)), boldFirst.copy(Cell(1, 0)));

    // Dropping the font bits costs no font either.
    list->SetCellStyle(0, 0, 0, true);
    Render();
    EXPECT_EQ(list->FontsMade(), 4U);
}

// Inserting at 1 shifts cells 1 and up one place to the right. "created", its red and its flag
// move from column 2 to 3, and the new cell is empty with flags 0. The record always holds as many
// cells as the list has columns.
TEST_F(StyledListCtrlTest, InsertingAColumnMovesLaterCellsWithTheirStyles) {
    const int row = AddRow(QStringLiteral("x"));
    list->SetItemText(row, 0, QStringLiteral("code"));
    list->SetItemText(row, 2, QStringLiteral("created"));
    list->SetCellTextColor(row, 2, kRed, false);
    list->SetCellStyle(row, 2, CellTextColor, false);
    list->SetCellStyle(row, 0, CellBold, false);

    ASSERT_EQ(list->InsertColumn(1, QStringLiteral("New"), Qt::AlignLeft, 60), 1);
    ASSERT_EQ(list->ColumnCount(), 5);
    EXPECT_EQ(list->ItemText(row, 1), QString());
    EXPECT_EQ(list->ItemText(row, 3), QStringLiteral("created"));
    const RowRecord* record = list->Record(row);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->CellCount(), 5);
    EXPECT_EQ(record->Cell(0)->flags, std::uint32_t{CellBold});
    EXPECT_EQ(record->Cell(1)->flags, 0U);
    EXPECT_EQ(record->Cell(3)->flags, std::uint32_t{CellTextColor});
    EXPECT_EQ(record->Cell(3)->textColor, kRed);
    const QImage image = Render();
    EXPECT_GT(CountNear(image, Cell(row, 3), ColorFromRef(kRed)), 10);

    // At position 0 the first cell moves right with its text and style.
    ASSERT_EQ(list->InsertColumn(0, QStringLiteral("Front")), 0);
    EXPECT_EQ(list->ItemText(row, 0), QString());
    EXPECT_EQ(list->ItemText(row, 1), QStringLiteral("code"));
    EXPECT_EQ(list->Record(row)->Cell(0)->flags, 0U);
    EXPECT_EQ(list->Record(row)->Cell(1)->flags, std::uint32_t{CellBold});
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Front"));
    EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("New"));

    // A column beyond the last is appended; a negative one changes nothing.
    EXPECT_EQ(list->InsertColumn(40, QStringLiteral("Last")), 6);
    EXPECT_EQ(list->InsertColumn(-1, QStringLiteral("Bad")), -1);
    EXPECT_EQ(list->ColumnCount(), 7);
    EXPECT_EQ(list->Record(row)->CellCount(), 7);
}

TEST_F(StyledListCtrlTest, ItemsKeepTheCallersDataInTheirRecord) {
    // The second insert at 0 pushes A down to row 1, and its data 42 moves with it. Row 99 is
    // appended at index 2. A negative row, or any column other than 0, is refused with -1.
    EXPECT_EQ(list->InsertItem(ListItem{0, 0, QStringLiteral("A"), 42U}), 0);
    EXPECT_EQ(list->InsertItem(ListItem{0, 0, QStringLiteral("B"), std::nullopt}), 0);
    EXPECT_EQ(list->InsertItem(ListItem{99, 0, QStringLiteral("C"), 7U}), 2);  // appended
    EXPECT_EQ(list->InsertItem(ListItem{-1, 0, QStringLiteral("D"), std::nullopt}), -1);
    EXPECT_EQ(list->InsertItem(ListItem{0, 1, QStringLiteral("E"), std::nullopt}), -1);
    ASSERT_EQ(list->ItemCount(), 3);

    EXPECT_EQ(list->ItemText(1, 0), QStringLiteral("A"));
    EXPECT_EQ(list->ItemData(1), 42U);
    EXPECT_EQ(list->ItemData(0), std::nullopt);
    EXPECT_EQ(list->ItemData(2), 7U);

    // New data leaves the text; a new text leaves the data.
    EXPECT_TRUE(list->SetItem(ListItem{1, 0, std::nullopt, 9U}));
    EXPECT_EQ(list->ItemText(1, 0), QStringLiteral("A"));
    EXPECT_EQ(list->ItemData(1), 9U);
    EXPECT_TRUE(list->SetItem(ListItem{1, 3, QStringLiteral("7"), std::nullopt}));
    EXPECT_EQ(list->ItemText(1, 3), QStringLiteral("7"));
    EXPECT_EQ(list->ItemData(1), 9U);

    // Rows and cells that do not exist are refused, not touched.
    EXPECT_FALSE(list->SetItem(ListItem{3, 0, QStringLiteral("x"), std::nullopt}));
    EXPECT_FALSE(list->SetItem(ListItem{0, 4, QStringLiteral("x"), std::nullopt}));
    EXPECT_FALSE(list->SetCellStyle(5, 0, CellBold, true));
    EXPECT_FALSE(list->SetCellStyle(0, 4, CellBold, true));
    EXPECT_FALSE(list->SetCellTextColor(-1, 0, kRed, true));
    EXPECT_FALSE(list->DeleteItem(3));
    EXPECT_EQ(list->ItemText(9, 9), QString());
}

TEST_F(StyledListCtrlTest, AStyleStaysWithItsRowWhenRowsAreInsertedAbove) {
    const int row = AddRow(QStringLiteral("first"));
    list->SetCellTextColor(row, 1, kRed, false);
    list->SetCellStyle(row, 1, CellTextColor | CellBold, false);
    // Inserting at row 0 shifts "first" to row 1. Its record, with the red colour and bold flags,
    // goes with it, and the new row 0 gets a record with flags 0.
    ASSERT_EQ(list->InsertItem(ListItem{0, 0, QStringLiteral("new"), std::nullopt}), 0);

    EXPECT_EQ(list->ItemText(1, 0), QStringLiteral("first"));
    EXPECT_EQ(list->Record(1)->Cell(1)->flags, std::uint32_t{CellTextColor | CellBold});
    EXPECT_EQ(list->Record(0)->Cell(1)->flags, 0U);
    const QImage image = Render();
    EXPECT_GT(CountNear(image, Cell(1, 1), ColorFromRef(kRed)), 10);
    EXPECT_EQ(CountNear(image, Cell(0, 1), ColorFromRef(kRed)), 0);
}

TEST_F(StyledListCtrlTest, RecordsAreReleasedWithTheirRowsAndWithTheList) {
    // The count is taken relative to the value at the start, so the test holds whatever records
    // other tests left alive. Each row owns one record. Deleting row 2 frees one and moves "r3" up
    // to row 2. DeleteAllItems frees them all, and it returns true on an empty list too.
    // Destroying the list frees whatever remains.
    const int before = RowRecord::Alive();
    for (int i = 0; i < 5; ++i) {
        AddRow(QStringLiteral("r%1").arg(i));
    }
    list->SetCellStyle(1, 1, CellBold, false);
    Render();  // cached fonts go with their records too
    EXPECT_EQ(RowRecord::Alive(), before + 5);

    EXPECT_TRUE(list->DeleteItem(2));
    EXPECT_EQ(RowRecord::Alive(), before + 4);
    EXPECT_EQ(list->ItemText(2, 0), QStringLiteral("r3"));

    EXPECT_TRUE(list->DeleteAllItems());
    EXPECT_EQ(list->ItemCount(), 0);
    EXPECT_EQ(RowRecord::Alive(), before);
    EXPECT_TRUE(list->DeleteAllItems());  // an empty list: nothing to release

    for (int i = 0; i < 3; ++i) {
        AddRow(QStringLiteral("again"));
    }
    EXPECT_EQ(RowRecord::Alive(), before + 3);
    list.reset();
    EXPECT_EQ(RowRecord::Alive(), before);
}
