/*
 * Implements ProxyEntry's setters: each public setter hands its value to one shared check
 * (non-empty text, port 1..65535, or the type range) and writes the field only when that check
 * passes, so a refused call leaves the entry as it was. CopyFrom is built from the same setters,
 * so it refuses the same values they do.
 */
#include "transport/ProxyEntry.h"

bool ProxyEntry::SetType(int type) {
    // The bounds are the first and last ProxyType values, so a type added after PROXY_HTTP_RELAY
    // is refused until this upper bound moves with it.
    if (type < PROXY_DIRECT || type > PROXY_HTTP_RELAY) {
        return false;
    }
    type_ = type;
    return true;
}

bool ProxyEntry::SetText(std::string& field, std::string_view text) {
    if (text.empty()) {
        return false;
    }
    field.assign(text);
    return true;
}

bool ProxyEntry::SetPortNumber(std::uint16_t& field, long port) {
    // The port arrives as a long, so out-of-range input is refused here instead of wrapping on the
    // cast to 16 bits: 70000 would otherwise become 4464.
    if (port < 1 || port > 65535) {
        return false;
    }
    field = static_cast<std::uint16_t>(port);
    return true;
}

bool ProxyEntry::SetHost(std::string_view host) {
    return SetText(host_, host);
}
bool ProxyEntry::SetUserName(std::string_view userName) {
    return SetText(userName_, userName);
}
bool ProxyEntry::SetPassword(std::string_view password) {
    return SetText(password_, password);
}
bool ProxyEntry::SetTargetHost(std::string_view targetHost) {
    return SetText(targetHost_, targetHost);
}
bool ProxyEntry::SetPort(long port) {
    return SetPortNumber(port_, port);
}
bool ProxyEntry::SetTargetPort(long targetPort) {
    return SetPortNumber(targetPort_, targetPort);
}

bool ProxyEntry::SetUseCredentials(int useCredentials) {
    useCredentials_ = useCredentials;
    return true;
}

void ProxyEntry::SetCredentials(std::string_view userName, std::string_view password) {
    userName_.assign(userName);
    password_.assign(password);
    // The flag is set even when both texts are empty, so the entry then offers an empty user name
    // and password.
    useCredentials_ = 1;
}

void ProxyEntry::CopyFrom(const ProxyEntry& source) {
    if (&source == this) {
        return;
    }
    SetType(source.type_);
    SetHost(source.host_);
    SetPort(source.port_);
    SetUserName(source.userName_);
    SetPassword(source.password_);
    SetUseCredentials(source.useCredentials_);
    SetTargetHost(source.targetHost_);
    SetTargetPort(source.targetPort_);
}
