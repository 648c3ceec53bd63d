#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transport/ProxyEntry.h"
#include "transport/SocketStream.h"

// What a proxy's refusal said about credentials, beside the error code (which
// stays as the handshake defines it: an HTTP 407 is SOCKERR_PROXY), so that a
// caller can tell when asking the user for credentials may help.
enum class ProxyAuthentication {
    NotAsked,             // the attempt failed (or succeeded) for other reasons
    CredentialsMissing,   // the proxy wants credentials and none were offered:
                          // HTTP 401 or 407, SOCKS5 method 2, or SOCKS5 refusing
                          // every method when only "none" was offered
    CredentialsRejected,  // the proxy refused the credentials offered: HTTP 401
                          // or 407 after sending them, SOCKS5 refusing every
                          // method or failing the sub-negotiation with status
};

// How far the last tunnel attempt got.
enum class TunnelStage {
    Connect,    // the TCP connection to the proxy (or, direct, to the target)
    Handshake,  // connected; the proxy's handshake
    Open,       // the tunnel stands
};

// A socket stream with one current proxy entry and the handshakes that open
// a TCP tunnel to a target through it: direct, SOCKS4/4a, SOCKS5 (with
// optional user name and password), HTTP/1.0 CONNECT (with optional Basic
// credentials), and the relay variant that only connects to the HTTP proxy.
//
// All handshakes block on the stream's socket, which must have been created.
// Failures leave a code of platform/SocketError.h: SOCKERR_CONNECT when the
// proxy (or, direct, the target) cannot be reached, SOCKERR_PROXY for a failed
// exchange or a refusal, the SOCKERR_AUTH_* codes for authentication, and
// SOCKERR_UNRESOLVED for a SOCKS4 target that does not resolve;
// LastAuthentication says whether credentials were wanted. Names, user
// names and passwords a SOCKS length byte cannot describe, text that would
// break the request (NUL, CR or LF), and HTTP requests beyond
// kHttpRequestArea bytes are refused with SOCKERR_PROXY, never cut.
class ProxyStream : public SocketStream {
public:
    // The HTTP request and every reply line must fit this area, terminator
    // included.
    static constexpr std::size_t kHttpRequestArea = 1024;
    // Bounds of an HTTP proxy's whole reply header, every byte received
    // (zero bytes too) and every line (the status line and the empty line
    // too) counted; beyond them the handshake fails with SOCKERR_PROXY.
    static constexpr std::size_t kMaxReplyHeaderBytes = std::size_t{16} * 1024;
    static constexpr std::size_t kMaxReplyHeaderLines = 100;

    // Runs the handshake of the current entry's type. On failure the socket
    // is closed, so the next attempt needs a new one. The proxy itself may be
    // named by an IPv6 address; so may the target (SOCKS5 then sends it as an
    // IPv6 address, HTTP CONNECT in brackets).
    bool ConnectViaEntry(std::string_view targetHost, std::uint16_t targetPort);

    // What the last ConnectViaEntry learnt about credentials.
    ProxyAuthentication LastAuthentication() const { return lastAuthentication_; }
    // How far the last ConnectViaEntry got.
    TunnelStage LastStage() const { return lastStage_; }
    // The system's error (an errno value) behind the last failure's own code:
    // why the connection or a send or receive failed. 0 when the proxy
    // answered and refused, or nothing failed.
    int LastCause() const { return lastCause_; }
    // What the proxy answered when it refused: its HTTP status line, or its
    // SOCKS reply, as printable text. Empty otherwise.
    const std::string& LastAnswer() const { return lastAnswer_; }

    bool ConnectDirect(std::string_view targetHost, std::uint16_t targetPort);
    // SOCKS4; for PROXY_SOCKS4A an unresolved target is sent by name.
    bool ConnectSocks4(std::string_view targetHost, std::uint16_t targetPort);
    bool ConnectSocks5(std::string_view targetHost, std::uint16_t targetPort);
    // HTTP CONNECT; for PROXY_HTTP_RELAY only connects to the proxy and
    // records the target in the current entry.
    bool ConnectHttp(std::string_view targetHost, std::uint16_t targetPort);

    ProxyEntry& CurrentEntry() { return entry_; }
    const ProxyEntry& CurrentEntry() const { return entry_; }

private:
    bool ConnectToProxy();

    bool FailAuthentication(int code, ProxyAuthentication authentication);
    // Fails with `code`, keeping the socket error that a failed call left as
    // the cause.
    bool FailWithCause(int code);
    // Fails with `code` because the proxy answered `answer`.
    bool Refused(int code, std::string answer);

    ProxyEntry entry_;
    ProxyAuthentication lastAuthentication_ = ProxyAuthentication::NotAsked;
    TunnelStage lastStage_ = TunnelStage::Connect;
    int lastCause_ = 0;
    std::string lastAnswer_;
};
