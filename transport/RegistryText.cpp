/*
 * Reads and writes registry values through RegistryKey. Text is stored as REG_SZ with a trailing
 * zero byte and is read back into an area of a fixed size, cut at its first zero. Numbers are
 * 4-byte REG_DWORD values, and both their type and their size are checked.
 */
#include "transport/RegistryText.h"

#include <vector>

bool ReadRegistryText(const RegistryKey& key, std::string_view name, std::uint32_t areaSize,
                      std::string& text) {
    text.clear();
    std::vector<char> area(areaSize);
    std::uint32_t type = 0;
    std::uint32_t size = areaSize;
    if (key.QueryValue(name, &type, area.data(), &size) != REGISTRY_OK || type != REG_SZ) {
        return false;
    }
    // The view covers the `size` bytes QueryValue reported; the text ends at the first zero byte,
    // or at the end of the view when there is none.
    const std::string_view stored(area.data(), size);
    text.assign(stored.substr(0, stored.find('\0')));
    return !text.empty();
}

bool ReadRegistryDword(const RegistryKey& key, std::string_view name, std::uint32_t& value) {
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    std::uint32_t size = sizeof(number);
    if (key.QueryValue(name, &type, &number, &size) != REGISTRY_OK || type != REG_DWORD ||
        size != sizeof(number)) {
        return false;
    }
    value = number;
    return true;
}

long WriteRegistryText(RegistryKey& key, std::string_view name, std::string_view text) {
    std::string terminated(text);
    terminated.push_back('\0');
    return key.SetValue(name, REG_SZ, terminated.data(),
                        static_cast<std::uint32_t>(terminated.size()));
}
