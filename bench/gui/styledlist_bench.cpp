// Painting the styled list: a full repaint of 10,000 rows with styled cells,
// page by page through the real view and its delegate, and the fonts made
// for it (one per styled cell with font bits, however often it repaints).
//
//   build/<dir>/bin/styledlist_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>

#include "widgets/StyledListCtrl.h"

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 4;
constexpr ColorRef kOnline = 0x582603;
constexpr ColorRef kExpired = 0x636363;

// The console's presentations in turn: Online (four bold coloured cells),
// Expired (four coloured cells, no font), Connected (three bold coloured
// cells), and a plain row. Returns how many cells carry font bits.
int FillList(StyledListCtrl& list, bool styled) {
    int fontCells = 0;
    for (int row = 0; row < kRows; ++row) {
        list.InsertItem(ListItem{row, 0, QStringLiteral("%1").arg(100000 + row), std::nullopt});
        list.SetItemText(row, 1, QStringLiteral("Online"));
        list.SetItemText(row, 2, QStringLiteral("2026-12-12 12:44"));
        list.SetItemText(row, 3, QString::number(row));
        const int kind = row % 4;
        const int styledColumns = !styled ? 0 : kind == 0 || kind == 1 ? 4 : kind == 2 ? 3 : 0;
        for (int column = 0; column < styledColumns; ++column) {
            const bool bold = kind != 1;
            list.SetCellTextColor(row, column, bold ? kOnline : kExpired, false);
            list.SetCellStyle(row, column, bold ? CellTextColor | CellBold : CellTextColor, false);
            fontCells += bold ? 1 : 0;
        }
    }
    return fontCells;
}

struct PaintedList {
    explicit PaintedList(bool styled = true) {
        for (int column = 0; column < kColumns; ++column) {
            list.InsertColumn(column, QStringLiteral("Column %1").arg(column), Qt::AlignHCenter,
                              column == 2 ? 130 : 90);
        }
        fontCells = FillList(list, styled);
        list.resize(420, 600);
        list.show();
        QApplication::processEvents();
        image = QImage(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }

    // Paints every row once: one viewport render per page.
    int PaintAllRows() {
        QScrollBar* scroll = list.verticalScrollBar();
        int pages = 0;
        const int rowHeight = list.rowHeight(0);
        const int rowsPerPage = std::max(1, list.viewport()->height() / rowHeight);
        for (int first = 0; first < kRows; first += rowsPerPage) {
            scroll->setValue(first);  // scrolling is per item: the value is the top row
            list.viewport()->render(&image);
            ++pages;
        }
        return pages;
    }

    StyledListCtrl list;
    QImage image;
    int fontCells = 0;
};

// Warm: the fonts were made by a first repaint before timing starts; the
// fonts made stay at one per styled cell whatever the number of repaints.
void BM_FullRepaint(benchmark::State& state) {
    PaintedList painted(state.range(0) != 0);
    int pages = painted.PaintAllRows();
    int repaints = 1;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop
        pages = painted.PaintAllRows();
        ++repaints;
        benchmark::DoNotOptimize(painted.image.constBits());
    }
    state.counters["rows"] = kRows;
    state.counters["pages"] = pages;
    state.counters["repaints"] = repaints;
    state.counters["styled_font_cells"] = painted.fontCells;
    state.counters["fonts_made"] = static_cast<double>(painted.list.FontsMade());
}
// Argument 1: the console's styled rows; 0: the same rows without styles.
BENCHMARK(BM_FullRepaint)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every cell's style is set anew before each repaint, so every styled cell
// makes its font again: fonts made per repaint equal the styled cells.
void BM_FullRepaintAfterRestyle(benchmark::State& state) {
    PaintedList painted;
    std::uint64_t before = 0;
    std::uint64_t madeInLastRepaint = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop
        state.PauseTiming();
        for (int row = 0; row < kRows; row += 4) {
            for (int column = 0; column < kColumns; ++column) {
                painted.list.SetCellStyle(row, column, CellTextColor | CellBold, false);
            }
            for (int column = 0; column < 3; ++column) {
                painted.list.SetCellStyle(row + 2, column, CellTextColor | CellBold, false);
            }
        }
        before = painted.list.FontsMade();
        state.ResumeTiming();
        painted.PaintAllRows();
        madeInLastRepaint = painted.list.FontsMade() - before;
    }
    state.counters["styled_font_cells"] = painted.fontCells;
    state.counters["fonts_made_per_repaint"] = static_cast<double>(madeInLastRepaint);
}
BENCHMARK(BM_FullRepaintAfterRestyle)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
