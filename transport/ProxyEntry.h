#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which handshake a proxy candidate needs. The values are stable: they are
// what the setters accept (0..5).
enum ProxyType : int {
    PROXY_DIRECT = 0,      // connect to the target itself
    PROXY_SOCKS4 = 1,      // SOCKS4; the target must resolve locally
    PROXY_SOCKS4A = 2,     // SOCKS4; an unresolved target is sent by name
    PROXY_SOCKS5 = 3,      // SOCKS5, optionally with user name and password
    PROXY_HTTP = 4,        // HTTP/1.0 CONNECT, optionally with Basic credentials
    PROXY_HTTP_RELAY = 5,  // connect to the HTTP proxy only; nothing is sent
};

// One proxy candidate: the element of the candidate lists and the current
// entry of a ProxyStream. A plain value; texts are owned copies, and an empty
// text means "none".
//
// The setters validate: a refused value returns false and leaves the field as
// it was. CopyFrom copies another entry through these setters, so empty texts
// and port 0 in the source keep the destination's old values; ordinary copy
// and assignment copy every field as it is.
class ProxyEntry {
public:
    // Accepts PROXY_DIRECT..PROXY_HTTP_RELAY only.
    bool SetType(int type);
    // Refuse an empty text.
    bool SetHost(std::string_view host);
    bool SetUserName(std::string_view userName);
    bool SetPassword(std::string_view password);
    bool SetTargetHost(std::string_view targetHost);
    // Accept 1..65535 only.
    bool SetPort(long port);
    bool SetTargetPort(long targetPort);
    // Non-zero: offer or send the credentials. Always succeeds.
    bool SetUseCredentials(int useCredentials);
    // Sets user name and password as given (empty ones too, unlike the text
    // setters) and the credential flag.
    void SetCredentials(std::string_view userName, std::string_view password);

    // Copies every field of source through the setters above.
    void CopyFrom(const ProxyEntry& source);

    int Type() const { return type_; }
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    int UseCredentials() const { return useCredentials_; }
    const std::string& TargetHost() const { return targetHost_; }
    std::uint16_t TargetPort() const { return targetPort_; }

private:
    static bool SetText(std::string& field, std::string_view text);
    static bool SetPortNumber(std::uint16_t& field, long port);

    int type_ = PROXY_DIRECT;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string userName_;
    std::string password_;
    int useCredentials_ = 0;
    std::string targetHost_;
    std::uint16_t targetPort_ = 0;
};
