#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>

// Style flags of one list cell. Other bits are kept but not interpreted.
enum CellStyleFlag : std::uint32_t {
    CellBold = 0x01,
    CellItalic = 0x02,
    CellUnderline = 0x04,
    CellStrikeOut = 0x08,
    CellTextColor = 0x10,
};
inline constexpr std::uint32_t kCellFontMask = 0x0F;

// A colour as the console's tables write it: 0x00BBGGRR.
using ColorRef = std::uint32_t;

constexpr ColorRef MakeColorRef(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<ColorRef>(red) | (static_cast<ColorRef>(green) << 8) |
           (static_cast<ColorRef>(blue) << 16);
}

inline QColor ColorFromRef(ColorRef color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// The font of a styled cell: `base` with weight 700 (bold) or 400, and
// italic, underline and strike-out as the flags say.
QFont DeriveCellFont(const QFont& base, std::uint32_t flags);

// The style of one cell of the styled list. A new one is all zero: no flags,
// colour 0, no font. The cached font is made by the list's delegate at the
// first paint that needs it and is owned here.
struct CellStyle {
    std::uint32_t flags = 0;
    ColorRef textColor = 0;  // shown only while CellTextColor is set
    std::unique_ptr<QFont> font;

    bool HasFont() const { return (flags & kCellFontMask) != 0; }
    bool HasTextColor() const { return (flags & CellTextColor) != 0; }

    // Replaces the flags and drops the cached font, so that the next paint
    // makes it afresh.
    void SetFlags(std::uint32_t newFlags);
};
