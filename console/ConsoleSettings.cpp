/*
 * Reads and writes the console's per-user values under the product key's Console subkey: a DWORD
 * switch for desktop notices and named binary blobs of widget state. Reads open the key for
 * reading only and fall back to the default when the key or value is absent, or when the value has
 * another type or size. Writes create the key if needed and give up silently when they cannot.
 */
#include "console/ConsoleSettings.h"

#include <cstdint>
#include <limits>

#include "platform/Registry.h"

ConsoleSettings::ConsoleSettings(Registry& registry, std::string productKey)
    : registry_(registry), productKey_(std::move(productKey)) {}

bool ConsoleSettings::NotificationsOn() const {
    RegistryKey key;
    if (registry_.OpenKey(HKEY_CURRENT_USER, KeyPath(), REGISTRY_READ, key) != REGISTRY_OK) {
        return true;
    }
    std::uint32_t type = 0;
    std::uint32_t value = 1;
    std::uint32_t size = sizeof value;
    // A value of another type or length, such as an 8-byte REG_BINARY, reads as on rather than
    // being taken as a flag.
    if (key.QueryValue(kNotifications, &type, &value, &size) != REGISTRY_OK || type != REG_DWORD ||
        size != sizeof value) {
        return true;
    }
    return value != 0;
}

void ConsoleSettings::SetNotificationsOn(bool on) {
    RegistryKey key;
    if (registry_.CreateKey(HKEY_CURRENT_USER, KeyPath(), key) == REGISTRY_OK) {
        key.SetDword(kNotifications, on ? 1 : 0);
    }
}

QByteArray ConsoleSettings::State(std::string_view name) const {
    RegistryKey key;
    if (registry_.OpenKey(HKEY_CURRENT_USER, KeyPath(), REGISTRY_READ, key) != REGISTRY_OK) {
        return {};
    }
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // This first query passes no buffer and only learns the size, so the blob can be allocated
    // once at that length.
    if (key.QueryValue(name, &type, nullptr, &size) != REGISTRY_OK || type != REG_BINARY) {
        return {};
    }
    QByteArray state(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (key.QueryValue(name, &type, state.data(), &size) != REGISTRY_OK) {
        return {};
    }
    // After the second query, `size` holds the bytes actually read, and the blob is cut to that
    // count.
    state.truncate(static_cast<qsizetype>(size));
    return state;
}

void ConsoleSettings::SetState(std::string_view name, const QByteArray& state) {
    RegistryKey key;
    // A blob longer than a 32-bit size can express is not written at all.
    if (state.size() > std::numeric_limits<std::uint32_t>::max() ||
        registry_.CreateKey(HKEY_CURRENT_USER, KeyPath(), key) != REGISTRY_OK) {
        return;
    }
    key.SetValue(name, REG_BINARY, state.constData(), static_cast<std::uint32_t>(state.size()));
}
