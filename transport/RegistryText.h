#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Registry.h"

// Text values of the registry as the proxy settings keep them: REG_SZ,
// written with a terminating zero, read into an area of a fixed size.

// Reads the REG_SZ value `name` of `key` into `text` (up to its first zero
// byte). False, with `text` empty, when the value is missing, not REG_SZ,
// longer than `areaSize` bytes, or empty.
bool ReadRegistryText(const RegistryKey& key, std::string_view name, std::uint32_t areaSize,
                      std::string& text);

// Reads the REG_DWORD value `name` of `key`. False when it is missing or is
// not a 4-byte number.
bool ReadRegistryDword(const RegistryKey& key, std::string_view name, std::uint32_t& value);

// Writes `text` as REG_SZ with its terminating zero; a registry error code.
long WriteRegistryText(RegistryKey& key, std::string_view name, std::string_view text);
