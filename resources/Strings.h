#pragma once

#include <string_view>

// The string table; a view with a null data pointer when `id` has no string.
std::string_view FindResourceString(int id);
