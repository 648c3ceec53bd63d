/*
 * Derives a cell's font from the base font, setting all four attributes either way, and drops the
 * cached font whenever the flags change.
 */
#include "widgets/CellStyle.h"

QFont DeriveCellFont(const QFont& base, std::uint32_t flags) {
    QFont font(base);
    font.setWeight((flags & CellBold) != 0 ? QFont::Bold : QFont::Normal);
    font.setItalic((flags & CellItalic) != 0);
    font.setUnderline((flags & CellUnderline) != 0);
    font.setStrikeOut((flags & CellStrikeOut) != 0);
    return font;
}

void CellStyle::SetFlags(std::uint32_t newFlags) {
    flags = newFlags;
    font.reset();
}
