#pragma once

#include <cstdint>

// How a row looks in each state of its record: which columns change, their
// text colour (0x00BBGGRR) and their style flags (0x10 text colour, 0x01
// bold). Columns a state does not list keep what they had. The one place that
// decides it.
struct StatePresentation {
    std::int32_t state;
    int firstColumn;
    int lastColumn;
    std::uint32_t textColor;
    std::uint32_t styleFlags;
    // Sound resource played when a record turns to the state; 0 for none.
    int sound;
};

inline constexpr std::uint32_t kColorActive = 0x582603;   // red 3, green 38, blue 88
inline constexpr std::uint32_t kColorExpired = 0x636363;  // grey 99
inline constexpr std::uint32_t kStyleColor = 0x10;
inline constexpr std::uint32_t kStyleColorBold = 0x11;

inline constexpr StatePresentation kStatePresentations[] = {
    {0, 1, 1, 0x000000, kStyleColor, 0},             // Offline: column 1 only, black
    {1, 0, 3, kColorActive, kStyleColorBold, 1114},  // Online
    {2, 0, 2, kColorActive, kStyleColorBold, 0},     // Connected: column 3 keeps its look
    {3, 0, 3, kColorExpired, kStyleColor, 1115},     // Expired
};

// The presentation of `state`, or null for a state that has none.
constexpr const StatePresentation* FindStatePresentation(std::int32_t state) {
    for (const auto& presentation : kStatePresentations) {
        if (presentation.state == state) {
            return &presentation;
        }
    }
    return nullptr;
}
