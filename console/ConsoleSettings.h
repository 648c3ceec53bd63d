#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

class Registry;

// The console's own settings, per user, in the program's registry (the store
// that already keeps the saved credentials and the code page, made readable
// by its owner only, and moved aside by tests through one environment
// variable) under HKEY_CURRENT_USER\<product key>\Console. A value that is
// missing or unreadable reads as its default. UI thread only.
class ConsoleSettings {
public:
    static constexpr std::string_view kNotifications = "Desktop notifications";  // REG_DWORD

    // `productKey` is the program's registry key (string 104).
    ConsoleSettings(Registry& registry, std::string productKey);

    // Desktop notices when a customer comes online; on unless turned off.
    bool NotificationsOn() const;
    void SetNotificationsOn(bool on);

    // A saved state (window geometry, column layout) as the widget gave it;
    // empty when none was saved.
    QByteArray State(std::string_view name) const;
    void SetState(std::string_view name, const QByteArray& state);

private:
    std::string KeyPath() const { return productKey_ + "\\Console"; }

    Registry& registry_;
    std::string productKey_;
};
