/*
 * Opens a connection for the stream's current ProxyEntry, either straight to the target or through
 * a SOCKS4, SOCKS4a, SOCKS5 or HTTP CONNECT handshake with the proxy. ConnectViaEntry resets the
 * stream's diagnostic fields, picks one of the Connect methods by the entry's type, and drops the
 * socket when that method fails. Each handshake first reaches the proxy through ConnectToProxy,
 * then builds its request byte by byte, sends it and reads exactly the reply its protocol defines,
 * so the tunnel starts at the first byte after it. Failures go through Fail, FailWithCause,
 * Refused or FailAuthentication, which set the socket error and record the cause, the proxy's
 * answer or the authentication outcome for the caller.
 */
#include "transport/ProxyStream.h"

#include <arpa/inet.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SocketError.h"
#include "transport/ProxyAddress.h"

namespace {

// Sets the socket error and returns false, so a handshake step can end with a single return
// statement.
bool Fail(int code) {
    SetSocketError(code);
    return false;
}

// Text that goes into a request as it is: no NUL (it would end the text
// early) and no CR or LF (it would start another header line).
bool IsSafeText(std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// SOCKS: a name or credential travels behind one length byte.
constexpr std::size_t kSocksMaxText = 255;

constexpr std::uint8_t kSocksCommandConnect = 1;

// SOCKS4 request: version, command, port, IPv4 address, user id (empty).
constexpr std::uint8_t kSocks4Version = 4;
constexpr std::size_t kSocks4VersionAt = 0;
constexpr std::size_t kSocks4CommandAt = 1;
constexpr std::size_t kSocks4PortAt = 2;
constexpr std::size_t kSocks4AddressAt = 4;
constexpr std::size_t kSocks4UserIdAt = 8;  // the empty user id's terminator
constexpr std::size_t kSocks4RequestSize = 9;
// SOCKS4a: address 0.0.0.1, then the name and its terminator.
constexpr std::array<std::uint8_t, 4> kSocks4aAddress = {0, 0, 0, 1};
constexpr std::size_t kSocks4aNameAt = 9;
// SOCKS4 reply: null byte, status, 6 ignored bytes.
constexpr std::size_t kSocks4ReplySize = 8;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::uint8_t kSocks4UserIdRejected = 93;

// SOCKS5 (RFC 1928) and its user name/password sub-negotiation (RFC 1929).
constexpr std::uint8_t kSocks5Version = 5;
constexpr std::uint8_t kMethodNoAuthentication = 0;
constexpr std::uint8_t kMethodUserPassword = 2;
constexpr std::uint8_t kMethodNoneAcceptable = 0xFF;
constexpr std::size_t kMethodReplySize = 2;  // version, chosen method
constexpr std::uint8_t kUserPasswordVersion = 1;
constexpr std::size_t kUserPasswordReplySize = 2;  // version, status
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;
constexpr std::size_t kPortSize = 2;
// Reply: version, reply code, reserved, address type, then the bound
// address and port (10 bytes in all for IPv4).
constexpr std::size_t kSocks5ReplyHeadSize = 4;
constexpr std::size_t kSocks5ReplyVersionAt = 0;
constexpr std::size_t kSocks5ReplyCodeAt = 1;
constexpr std::size_t kSocks5ReplyTypeAt = 3;
constexpr std::uint8_t kSocks5Succeeded = 0;

// High byte first, as the SOCKS wire expects: port 3128 (0x0C38) appends 0x0C, then 0x38.
void AppendPort(std::vector<std::uint8_t>& bytes, std::uint16_t port) {
    bytes.push_back(static_cast<std::uint8_t>(port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

// The 4 address bytes in network order, as the wire wants them.
void AppendAddress(std::vector<std::uint8_t>& bytes, std::uint32_t networkOrderAddress) {
    std::array<std::uint8_t, kIpv4Size> raw{};
    // The bytes are copied in memory order, which is already network order, so no byte swap
    // happens here.
    std::memcpy(raw.data(), &networkOrderAddress, raw.size());
    bytes.insert(bytes.end(), raw.begin(), raw.end());
}

// The decimal number at the start of text, as atoi reads it (0 when there is
// none); kept within int range.
int LeadingNumber(std::string_view text) {
    // Examples: "+407x" gives 407, "-5" gives -5, and "abc" gives 0.
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Stopping once the value passes one million keeps it at most 10000009, well inside int,
        // however many digits follow.
        if (value > 1000000) {
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// The second space-separated token of an HTTP status line, read as a number.
int StatusCode(std::string_view line) {
    // For "HTTP/1.0 200 Connection established" the tokens are "HTTP/1.0" and "200", giving 200. A
    // run of spaces counts as one separator, and a line with fewer than two tokens gives 0.
    int tokenIndex = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        // find returns npos for the last token; min turns that into the line's end.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (++tokenIndex == 2) {
            return LeadingNumber(line.substr(at, end - at));
        }
        at = end;
    }
    return 0;
}

// The 16 bytes of an IPv6 target (brackets and zone left out); false when
// the target is no IPv6 address.
bool Ipv6Bytes(std::string_view host, std::array<std::uint8_t, kIpv6Size>& bytes) {
    std::string address(WithoutBrackets(host));
    // The zone starts at '%', so "fe80::1%eth0" becomes "fe80::1"; without a '%', find gives npos
    // and substr keeps the whole text.
    address = address.substr(0, address.find('%'));
    // inet_pton returns 1 only for a valid textual IPv6 address; a name or an IPv4 address gives
    // false.
    return inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1;
}

// A reply line as a log may show it: without its line end, printable ASCII
// only, and not longer than a status line needs to be.
std::string PrintableLine(std::string_view line) {
    constexpr std::size_t kMaxShown = 100;
    std::string shown;
    for (const char c : line.substr(0, line.find_first_of("\r\n"))) {
        // The check comes before each append, so the result holds at most kMaxShown characters.
        if (shown.size() == kMaxShown) {
            break;
        }
        // Bytes outside printable ASCII, such as a tab or a byte above 0x7E, are shown as '?'.
        shown += c >= ' ' && c <= '~' ? c : '?';
    }
    return shown;
}

bool Base64Token(const std::string& text, std::string& token) {
    try {
        // The false argument turns off the encoder's line breaks, so the token stays on one header
        // line. The source owns the encoder and the encoder owns the sink, so nothing here is
        // deleted by hand.
        CryptoPP::StringSource source(
            text, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(token), false));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ProxyStream::FailAuthentication(int code, ProxyAuthentication authentication) {
    // Recorded before Fail, so the caller can tell a missing login from a rejected one.
    lastAuthentication_ = authentication;
    return Fail(code);
}

bool ProxyStream::FailWithCause(int code) {
    // Read before Fail overwrites it, so the error of the failed connect, send or receive is kept
    // next to the summary code.
    lastCause_ = GetSocketError();
    return Fail(code);
}

bool ProxyStream::Refused(int code, std::string answer) {
    lastAnswer_ = std::move(answer);
    return Fail(code);
}

bool ProxyStream::ConnectViaEntry(std::string_view targetHost, std::uint16_t targetPort) {
    // Every diagnostic field is reset at the start of each attempt, so after a failure they
    // describe this attempt only and not an earlier candidate.
    lastAuthentication_ = ProxyAuthentication::NotAsked;
    lastStage_ = TunnelStage::Connect;
    lastCause_ = 0;
    lastAnswer_.clear();
    bool connected = false;
    switch (entry_.Type()) {
        case PROXY_DIRECT:
            connected = ConnectDirect(targetHost, targetPort);
            break;
        case PROXY_SOCKS4:
        case PROXY_SOCKS4A:
            connected = ConnectSocks4(targetHost, targetPort);
            break;
        case PROXY_SOCKS5:
            connected = ConnectSocks5(targetHost, targetPort);
            break;
        case PROXY_HTTP:
        case PROXY_HTTP_RELAY:
            connected = ConnectHttp(targetHost, targetPort);
            break;
        default:
            // Only a type outside ProxyType reaches here; nothing is connected, and the socket is
            // still dropped below.
            SetSocketError(SOCKERR_PROXY);
            break;
    }
    if (connected) {
        lastStage_ = TunnelStage::Open;
    } else {
        // Dropping the socket on failure keeps a half-done handshake from carrying later traffic.
        DropSocket();
    }
    return connected;
}

bool ProxyStream::ConnectToProxy() {
    if (!ConnectHost(entry_.Host(), entry_.Port())) {
        return FailWithCause(SOCKERR_CONNECT);
    }
    // The stage moves to Handshake only once the proxy itself accepted the connection, so a
    // failure still at Connect means the proxy could not be reached. Direct connections go from
    // Connect straight to Open.
    lastStage_ = TunnelStage::Handshake;
    return true;
}

bool ProxyStream::ConnectDirect(std::string_view targetHost, std::uint16_t targetPort) {
    if (!ConnectHost(targetHost, targetPort)) {
        return FailWithCause(SOCKERR_CONNECT);
    }
    return true;
}

bool ProxyStream::ConnectSocks4(std::string_view targetHost, std::uint16_t targetPort) {
    if (!ConnectToProxy()) {
        return false;
    }
    std::vector<std::uint8_t> request(kSocks4RequestSize, 0);
    request[kSocks4VersionAt] = kSocks4Version;
    request[kSocks4CommandAt] = kSocksCommandConnect;
    // High byte first: port 443 gives 0x01, 0xBB.
    request[kSocks4PortAt] = static_cast<std::uint8_t>(targetPort >> 8);
    request[kSocks4PortAt + 1] = static_cast<std::uint8_t>(targetPort & 0xFF);
    const std::uint32_t address = ResolveHost(targetHost);
    // INADDR_NONE marks a target that did not resolve. Plain SOCKS4 then fails, because its
    // request has room for an IPv4 address only.
    if (address != INADDR_NONE) {
        std::memcpy(&request[kSocks4AddressAt], &address, kIpv4Size);
    } else if (entry_.Type() == PROXY_SOCKS4) {
        return Fail(SOCKERR_UNRESOLVED);
    } else {
        if (targetHost.size() > kSocksMaxText || !IsSafeText(targetHost)) {
            return Fail(SOCKERR_PROXY);
        }
        // For SOCKS4a, a target such as "db.internal" (11 bytes) gives 9 + 11 + 1 = 21 bytes: the
        // header, the empty user id's terminator at byte 8, the name, and its NUL.
        std::memcpy(&request[kSocks4AddressAt], kSocks4aAddress.data(), kSocks4aAddress.size());
        // The resize keeps the 9 header bytes, the terminator of the empty user id included,
        // before the name is appended.
        request.resize(kSocks4aNameAt);
        request.insert(request.end(), targetHost.begin(), targetHost.end());
        request.push_back(0);
    }
    static_assert(kSocks4UserIdAt + 1 == kSocks4RequestSize);
    if (!SendAll(request.data(), request.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }
    std::array<std::uint8_t, kSocks4ReplySize> reply{};
    if (!ReceiveAll(reply.data(), reply.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }
    // A status of kSocks4UserIdRejected becomes an authentication failure; any other refusal is a
    // plain proxy error, and both bytes go into the answer.
    if (reply[0] == 0 && reply[1] == kSocks4Granted) {
        return true;
    }
    return Refused(reply[1] == kSocks4UserIdRejected ? SOCKERR_AUTH_FAILED : SOCKERR_PROXY,
                   "SOCKS4 reply " + std::to_string(reply[0]) + " " + std::to_string(reply[1]));
}

bool ProxyStream::ConnectSocks5(std::string_view targetHost, std::uint16_t targetPort) {
    if (!ConnectToProxy()) {
        return false;
    }
    const bool offerCredentials = entry_.UseCredentials() != 0;
    // The greeting is version, number of methods, then the methods. With credentials, user
    // name/password is offered before no authentication, so the proxy may pick either.
    std::vector<std::uint8_t> greeting = {kSocks5Version, 1, kMethodNoAuthentication};
    if (offerCredentials) {
        greeting = {kSocks5Version, 2, kMethodUserPassword, kMethodNoAuthentication};
    }
    std::array<std::uint8_t, kMethodReplySize> choice{};
    if (!SendAll(greeting.data(), greeting.size()) || !ReceiveAll(choice.data(), choice.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }
    if (choice[0] != kSocks5Version) {
        return Refused(SOCKERR_PROXY, "SOCKS version " + std::to_string(choice[0]));
    }
    // Set before the switch, so every failure below reports the method the proxy chose.
    lastAnswer_ = "SOCKS5 method " + std::to_string(choice[1]);
    switch (choice[1]) {
        case kMethodNoneAcceptable:
            // An answer of 0xFF means the offered credentials were not enough; without an offer,
            // it means credentials are needed.
            return offerCredentials ? FailAuthentication(SOCKERR_AUTH_FAILED,
                                                         ProxyAuthentication::CredentialsRejected)
                                    : FailAuthentication(SOCKERR_AUTH_REQUIRED,
                                                         ProxyAuthentication::CredentialsMissing);
        case kMethodNoAuthentication:
            break;
        case kMethodUserPassword: {
            // The proxy chose a method that was never offered.
            if (!offerCredentials) {
                return FailAuthentication(SOCKERR_NO_CREDENTIALS,
                                          ProxyAuthentication::CredentialsMissing);
            }
            const std::string& user = entry_.UserName();
            const std::string& password = entry_.Password();
            // Each text travels behind one length byte, so 255 bytes is the most either can hold.
            if (user.size() > kSocksMaxText || password.size() > kSocksMaxText) {
                return Fail(SOCKERR_PROXY);
            }
            std::vector<std::uint8_t> login;
            // Layout: version 1, user length, user, password length, password. For "bob" and "pw"
            // that is 1, 3, b, o, b, 2, p, w, which is 8 bytes.
            login.reserve(3 + user.size() + password.size());
            login.push_back(kUserPasswordVersion);
            login.push_back(static_cast<std::uint8_t>(user.size()));
            login.insert(login.end(), user.begin(), user.end());
            login.push_back(static_cast<std::uint8_t>(password.size()));
            login.insert(login.end(), password.begin(), password.end());
            std::array<std::uint8_t, kUserPasswordReplySize> status{};
            if (!SendAll(login.data(), login.size()) || !ReceiveAll(status.data(), status.size())) {
                return FailWithCause(SOCKERR_AUTH_FAILED);
            }
            // A non-zero status byte means the proxy refused the login.
            if (status[1] != 0) {
                lastAnswer_ = "SOCKS5 user name and password status " + std::to_string(status[1]);
                return FailAuthentication(SOCKERR_AUTH_FAILED,
                                          ProxyAuthentication::CredentialsRejected);
            }
            break;
        }
        default:
            // The proxy chose a method that was neither offered nor 0xFF. The method number stays
            // in lastAnswer_.
            return Fail(SOCKERR_AUTH_METHOD);
    }

    // Request layout: version, connect, reserved 0, address type and address, then the port.
    std::vector<std::uint8_t> request = {kSocks5Version, kSocksCommandConnect, 0};
    const std::uint32_t address = ResolveHost(targetHost);
    std::array<std::uint8_t, kIpv6Size> ipv6{};
    // The target goes as four IPv4 bytes when it resolves to one, as 16 bytes when it is an IPv6
    // literal, and otherwise by name, which the proxy then resolves.
    if (address != INADDR_NONE) {
        request.push_back(kAddressIpv4);
        AppendAddress(request, address);
    } else if (Ipv6Bytes(targetHost, ipv6)) {
        request.push_back(kAddressIpv6);
        request.insert(request.end(), ipv6.begin(), ipv6.end());
    } else {
        // The name travels behind one length byte, so it must hold 1 to 255 bytes, with no NUL, CR
        // or LF.
        if (targetHost.empty() || targetHost.size() > kSocksMaxText || !IsSafeText(targetHost)) {
            return Fail(SOCKERR_PROXY);
        }
        request.push_back(kAddressDomain);
        request.push_back(static_cast<std::uint8_t>(targetHost.size()));
        request.insert(request.end(), targetHost.begin(), targetHost.end());
    }
    AppendPort(request, targetPort);
    // Cleared, so that a failed send or receive below does not report the method answer as the
    // proxy's refusal.
    lastAnswer_.clear();
    if (!SendAll(request.data(), request.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }

    // The reply's length depends on the type of its bound address; all of it
    // is read so that the tunnel starts at the first byte after it.
    std::array<std::uint8_t, kSocks5ReplyHeadSize> head{};
    if (!ReceiveAll(head.data(), head.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }
    if (head[kSocks5ReplyVersionAt] != kSocks5Version ||
        head[kSocks5ReplyCodeAt] != kSocks5Succeeded) {
        return Refused(SOCKERR_PROXY, "SOCKS5 reply " + std::to_string(head[kSocks5ReplyCodeAt]));
    }
    // The remaining length by address type: an IPv4 reply is 4 + 4 + 2 = 10 bytes in all, and a
    // domain reply with name length 11 is 4 + 1 + 11 + 2 = 18.
    std::size_t rest = 0;
    switch (head[kSocks5ReplyTypeAt]) {
        case kAddressIpv4:
            rest = kIpv4Size + kPortSize;
            break;
        case kAddressIpv6:
            rest = kIpv6Size + kPortSize;
            break;
        case kAddressDomain: {
            std::uint8_t nameLength = 0;
            if (!ReceiveAll(&nameLength, 1)) {
                return FailWithCause(SOCKERR_PROXY);
            }
            rest = nameLength + kPortSize;
            break;
        }
        default:
            return Fail(SOCKERR_PROXY);
    }
    // Sized for the largest remainder, a 255-byte name plus its port. The bound address is read
    // only to consume it and is then discarded.
    std::array<std::uint8_t, kSocksMaxText + kPortSize> bound{};
    if (!ReceiveAll(bound.data(), rest)) {
        return FailWithCause(SOCKERR_PROXY);
    }
    return true;
}

bool ProxyStream::ConnectHttp(std::string_view targetHost, std::uint16_t targetPort) {
    if (!ConnectToProxy()) {
        return false;
    }
    if (entry_.Type() == PROXY_HTTP_RELAY) {
        // The target is stored on the entry for the caller, since nothing is sent to the proxy in
        // this mode.
        entry_.SetTargetHost(targetHost);
        entry_.SetTargetPort(targetPort);
        return true;
    }
    // Only the target is checked: the credentials are sent in Base64, whose output holds no NUL,
    // CR or LF.
    if (!IsSafeText(targetHost)) {
        return Fail(SOCKERR_PROXY);
    }
    const bool sendCredentials = entry_.UseCredentials() != 0;
    // An IPv6 target is written in brackets, or its port could not be told
    // from its last group.
    std::array<std::uint8_t, kIpv6Size> ipv6{};
    // front() runs only after Ipv6Bytes succeeded, which needs a non-empty text. "2001:db8::1"
    // with port 443 gives "CONNECT [2001:db8::1]:443 HTTP/1.0", while "[2001:db8::1]" is used as
    // given.
    const std::string host = Ipv6Bytes(targetHost, ipv6) && targetHost.front() != '['
                                 ? "[" + std::string(targetHost) + "]"
                                 : std::string(targetHost);
    std::string request;
    {
        std::array<char, kHttpRequestArea> line{};
        const int length =
            std::snprintf(line.data(), line.size(), "CONNECT %s:%d HTTP/1.0\r\nHost: %s:%d\r\n",
                          host.c_str(), targetPort, host.c_str(), targetPort);
        // snprintf returns the length it would have written, so a value at or above the area's
        // size means the line was cut; a cut request is refused rather than sent.
        if (length < 0 || static_cast<std::size_t>(length) >= line.size()) {
            return Fail(SOCKERR_PROXY);
        }
        request.assign(line.data(), static_cast<std::size_t>(length));
    }
    if (sendCredentials) {
        std::string token;
        if (!Base64Token(entry_.UserName() + ":" + entry_.Password(), token)) {
            return Fail(SOCKERR_PROXY);
        }
        request += "Authorization: Basic " + token + "\r\n";
        // The same Basic token goes into both headers.
        request += "Proxy-Authorization: Basic " + token + "\r\n";
    }
    request += "\r\n";
    // The whole request, credentials and final empty line included, must fit the same area as one
    // line.
    if (request.size() >= kHttpRequestArea) {
        return Fail(SOCKERR_PROXY);
    }
    if (!SendAll(request.data(), request.size())) {
        return FailWithCause(SOCKERR_PROXY);
    }

    // Every line must fit the area, and the whole reply header (status line
    // and the empty line included) the header bounds: a proxy that sends
    // zero bytes or header lines without end is refused.
    std::array<char, kHttpRequestArea> line{};
    std::size_t headerBytesLeft = kMaxReplyHeaderBytes;
    std::size_t headerLinesLeft = kMaxReplyHeaderLines;
    const auto readHeaderLine = [&] {
        // An exhausted line or byte budget ends the header read as a failure.
        if (headerLinesLeft == 0 || headerBytesLeft == 0) {
            return false;
        }
        --headerLinesLeft;
        std::size_t received = 0;
        const bool read =
            ReadLine(line.data(), std::min(line.size(), headerBytesLeft + 1), "\r\n", &received);
        headerBytesLeft -= received;
        return read;
    };
    if (!readHeaderLine()) {
        return FailWithCause(SOCKERR_PROXY);
    }
    // A line with no second token or no digits gives 0, which ends at the general failure below.
    const int status = StatusCode(line.data());
    if (status == 200) {
        do {
            if (!readHeaderLine()) {
                return FailWithCause(SOCKERR_PROXY);
            }
        } while (std::strcmp(line.data(), "\r\n") != 0);
        return true;
    }
    // The status line is kept only when the proxy refused the tunnel.
    lastAnswer_ = PrintableLine(line.data());
    const auto authentication = sendCredentials ? ProxyAuthentication::CredentialsRejected
                                                : ProxyAuthentication::CredentialsMissing;
    // The code depends on whether credentials were sent: if they were, they were rejected; if not,
    // they are needed.
    if (status == 401) {
        return FailAuthentication(sendCredentials ? SOCKERR_AUTH_FAILED : SOCKERR_AUTH_REQUIRED,
                                  authentication);
    }
    if (status == 407) {
        // Proxy authentication required: the code stays SOCKERR_PROXY.
        return FailAuthentication(SOCKERR_PROXY, authentication);
    }
    // Any other status, 0 included, is a plain proxy failure, with the status line kept in
    // lastAnswer_.
    return Fail(SOCKERR_PROXY);
}
