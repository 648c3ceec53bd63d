// The tunnel handshakes against a scripted fake proxy: the exact request
// bytes, and the result and error code for each kind of reply, including the
// ones real servers do not give.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/SocketError.h"
#include "support/FakeProxy.h"
#include "support/LoopbackServer.h"
#include "transport/ProxyStream.h"

namespace {

using testsupport::FakeProxy;
using Bytes = std::vector<std::uint8_t>;

// A host name with a label longer than 63 bytes: the resolver refuses it
// locally, so no query leaves the machine.
const std::string kUnresolvable = std::string(64, 'u') + ".invalid";
constexpr std::uint16_t kTargetPort = 0x1BB;  // 443

// Builds a byte vector from int literals; each value is cast to uint8_t, so only 0 through 255
// keep their value, and the tables here stay within that range.
Bytes B(std::initializer_list<int> values) {
    Bytes bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}
// Copies the characters of text byte for byte without a terminating zero, so T("DATA") is exactly
// four bytes.
Bytes T(const std::string& text) {
    return {text.begin(), text.end()};
}
// Concatenation used to assemble expected requests and replies: a is taken by value and returned,
// so neither operand changes and chains like B(...) + T(...) + B(...) read left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One step of the fake's side: read some bytes (a count, or up to a
// terminator), then send a reply, or hang up.
struct Step {
    // Number of bytes to read before replying; 0 skips the counted read.
    std::size_t read = 0;
    // Terminator to read up to, such as the empty line ending an HTTP request; an empty string
    // skips this read.
    std::string until;
    // Bytes sent once the reads succeed; an empty vector sends nothing.
    Bytes send;
    // Closes the connection after the send, which lets a case cut a reply short or answer with
    // nothing.
    bool hangUp = false;
};

// Turns a list of steps into a fake-proxy script that runs them in order; a failed read or send
// ends the script, as does a hang-up, so later steps never run. A step like {1} waits for a byte
// that the client is expected never to send, which keeps the fake silent while the client fails by
// itself.
FakeProxy::Script Play(const std::vector<Step>& steps) {
    // The lambda captures steps by value, so the script does not refer to the caller's vector
    // after Play returns.
    return [steps](FakeProxy::Peer& peer) {
        for (const Step& step : steps) {
            // The counted read runs before the terminator read, and the first one that fails ends
            // the script before anything is sent.
            if ((step.read > 0 && !peer.Read(step.read)) ||
                (!step.until.empty() && !peer.ReadUntil(step.until))) {
                return;
            }
            if (!step.send.empty() && !peer.Send(step.send)) {
                return;
            }
            if (step.hangUp) {
                peer.Close();
                return;
            }
        }
    };
}

// User name and password given to the entry when a case has them.
struct Credentials {
    std::string user;
    std::string password;
};

// One handshake scenario: how the entry is set up, what the fake does, and what the client must
// end with.
struct TunnelCase {
    const char* name;
    // One of the PROXY_ type constants, passed to SetType.
    int type;
    // When present, the entry gets both strings and has credentials switched on; when empty,
    // nothing is set.
    std::optional<Credentials> credentials;
    // Host handed to ConnectViaEntry; the Handshake test always pairs it with kTargetPort.
    std::string target;
    std::vector<Step> steps;
    // Whether ConnectViaEntry must return true; on true the client must then read the DATA the
    // fake appends after its reply.
    bool succeeds;
    int error;      // the socket error after a failure
    Bytes request;  // everything the fake must have received
    // What LastAuthentication must report; cases that never reach a credentials decision keep
    // NotAsked.
    ProxyAuthentication authentication = ProxyAuthentication::NotAsked;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const TunnelCase& c, std::ostream* os) {
    *os << c.name;
}

// The request a fake gets from a client for target 127.0.0.1:443.
const Bytes kSocks4Request = B({4, 1, 0x01, 0xBB, 127, 0, 0, 1, 0});
// Eight-byte grant reply, sent after the fake has read the nine bytes of kSocks4Request.
const Bytes kSocks4Granted = B({0, 90, 0, 0, 0, 0, 0, 0});
const Bytes kSocks5Request = B({5, 1, 0, 1, 127, 0, 0, 1, 0x01, 0xBB});
// Ten-byte success reply with a four-byte bound address; other cases send longer bound addresses
// to check that the client reads them whole.
const Bytes kSocks5Succeeded = B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
// SOCKS5 request for [2001:db8::1]:443: address type 4 and its 16 bytes.
const Bytes kSocks5Ipv6Request =
    B({5, 1, 0, 4, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB});
// Login for alice and secret: the length bytes 5 and 6 match the two strings, so it is 2 + 5 + 1 +
// 6 = 14 bytes, the count the fake reads via kLogin.size().
const Bytes kLogin = B({1, 5}) + T("alice") + B({6}) + T("secret");
// CONNECT request without its closing empty line, so cases can insert kAuthorization before adding
// the final \r\n; both the request line and the Host header carry host:port.
const std::string kConnect = "CONNECT 127.0.0.1:443 HTTP/1.0\r\nHost: 127.0.0.1:443\r\n";
// base64("alice:secret")
const std::string kAuthorization =
    "Authorization: Basic YWxpY2U6c2VjcmV0\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n";

// Shared by the Socks4, Socks5 and Http suites below, which run every TunnelCase through the same
// handshake.
class ProxyTunnelTest : public ::testing::TestWithParam<TunnelCase> {};

// Points a fresh stream at the fake, connects to param.target:443 through it, then checks the
// result, the recorded authentication, either the tunnel's first bytes or the error, and finally
// every byte the fake received.
TEST_P(ProxyTunnelTest, Handshake) {
    const TunnelCase& param = GetParam();
    FakeProxy proxy({Play(param.steps)});
    ProxyStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    ProxyEntry& entry = stream.CurrentEntry();
    entry.SetType(param.type);
    entry.SetHost(proxy.Host());
    entry.SetPort(proxy.Port());
    if (param.credentials) {
        entry.SetUserName(param.credentials->user);
        entry.SetPassword(param.credentials->password);
        // Credentials are both set and switched on, so the with-credentials cases differ from the
        // others only in this block.
        entry.SetUseCredentials(1);
    }
    // Cleared first, so an error code left by an earlier test cannot satisfy the check on failure.
    SetSocketError(0);
    const bool connected = stream.ConnectViaEntry(param.target, kTargetPort);
    EXPECT_EQ(connected, param.succeeds);
    // Checked on success and failure alike; it separates a missing login from a refused one even
    // where the socket error is the same, as in the two 407 cases.
    EXPECT_EQ(stream.LastAuthentication(), param.authentication);
    if (connected) {
        // The tunnel starts right after the proxy's reply.
        char data[4] = {};
        // Exactly the four DATA bytes sent straight after the reply, so reading too little or too
        // much of the reply shows up here.
        EXPECT_TRUE(stream.ReceiveAll(data, sizeof data));
        EXPECT_EQ(std::string(data, 4), "DATA");
    } else {
        // Only compared on failure; successful cases carry 0, which is never checked.
        EXPECT_EQ(GetSocketError(), param.error);
        EXPECT_FALSE(stream.IsOpen()) << "a failed attempt closes the socket";
    }
    // Closing before Wait lets a fake that is still waiting to read see the end of the stream and
    // finish.
    stream.CloseSocket();
    proxy.Wait();
    // Compared after Wait, so Received(0) holds everything from the first connection; cases that
    // must send nothing expect an empty vector.
    EXPECT_EQ(proxy.Received(0), param.request);
}

// Appended to every successful reply; the tunnel must start with exactly these four bytes.
const Bytes kData = T("DATA");

// SOCKS4 and SOCKS4A cases. Replies 0x5B and 0x5D map to SOCKERR_PROXY and SOCKERR_AUTH_FAILED,
// and a first byte other than 0 is refused. Plain SOCKS4 fails with SOCKERR_UNRESOLVED and sends
// nothing for a name that cannot be resolved locally or an IPv6 address. SOCKS4A sends such a name
// instead, after address bytes 0, 0, 0, 1: 9 + size + 1 bytes, the 10 + kUnresolvable.size() the
// fake reads. A name that resolves still goes as an address, and a 256-byte name is refused
// unsent.
INSTANTIATE_TEST_SUITE_P(
    Socks4, ProxyTunnelTest,
    ::testing::Values(TunnelCase{"Granted",
                                 PROXY_SOCKS4,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", kSocks4Granted + kData}},
                                 true,
                                 0,
                                 kSocks4Request},
                      TunnelCase{"Rejected5B",
                                 PROXY_SOCKS4,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", B({0, 0x5B, 0, 0, 0, 0, 0, 0})}},
                                 false,
                                 SOCKERR_PROXY,
                                 kSocks4Request},
                      TunnelCase{"UserIdRejected5D",
                                 PROXY_SOCKS4,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", B({0, 0x5D, 0, 0, 0, 0, 0, 0})}},
                                 false,
                                 SOCKERR_AUTH_FAILED,
                                 kSocks4Request},
                      TunnelCase{"FirstByteNotZero",
                                 PROXY_SOCKS4,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", B({4, 0x5A, 0, 0, 0, 0, 0, 0})}},
                                 false,
                                 SOCKERR_PROXY,
                                 kSocks4Request},
                      TunnelCase{"HangsUpMidReply",
                                 PROXY_SOCKS4,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", B({0, 0x5A, 0}), true}},
                                 false,
                                 SOCKERR_PROXY,
                                 kSocks4Request},
                      TunnelCase{"UnresolvedTargetSendsNothing",
                                 PROXY_SOCKS4,
                                 {},
                                 kUnresolvable,
                                 {{1}},
                                 false,
                                 SOCKERR_UNRESOLVED,
                                 {}},
                      TunnelCase{"Socks4aSendsTheName",
                                 PROXY_SOCKS4A,
                                 {},
                                 kUnresolvable,
                                 {{10 + kUnresolvable.size(), "", kSocks4Granted + kData}},
                                 true,
                                 0,
                                 B({4, 1, 0x01, 0xBB, 0, 0, 0, 1, 0}) + T(kUnresolvable) + B({0})},
                      TunnelCase{"Socks4aResolvedTargetUsesTheAddress",
                                 PROXY_SOCKS4A,
                                 {},
                                 "127.0.0.1",
                                 {{9, "", kSocks4Granted + kData}},
                                 true,
                                 0,
                                 kSocks4Request},
                      TunnelCase{"Ipv6TargetCannotBeSocks4",
                                 PROXY_SOCKS4,
                                 {},
                                 "2001:db8::1",
                                 {{1}},
                                 false,
                                 SOCKERR_UNRESOLVED,
                                 {}},
                      TunnelCase{"Socks4aNameTooLong",
                                 PROXY_SOCKS4A,
                                 {},
                                 std::string(256, 'n'),
                                 {{1}},
                                 false,
                                 SOCKERR_PROXY,
                                 {}}),
    [](const ::testing::TestParamInfo<TunnelCase>& caseInfo) { return caseInfo.param.name; });

// SOCKS5 cases. The greeting is 3 bytes offering method 0, or 4 bytes offering methods 2 and 0
// when credentials are set, and the fake reads that count. A name target goes as type 3 with a
// length byte, 5 + name + 2 = 7 + size bytes; an IPv6 target, bracketed or not, goes as the
// 22-byte kSocks5Ipv6Request. Method 0xFF gives SOCKERR_AUTH_REQUIRED without credentials and
// SOCKERR_AUTH_FAILED with them. A 256-byte user name, password or target name does not fit one
// length byte and is never sent.
INSTANTIATE_TEST_SUITE_P(
    Socks5, ProxyTunnelTest,
    ::testing::Values(
        TunnelCase{"NoAuthentication",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 0})}, {10, "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 1, 0}) + kSocks5Request},
        TunnelCase{"DomainNameRequest",
                   PROXY_SOCKS5,
                   {},
                   kUnresolvable,
                   {{3, "", B({5, 0})}, {7 + kUnresolvable.size(), "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 1, 0}) + B({5, 1, 0, 3, static_cast<int>(kUnresolvable.size())}) +
                       T(kUnresolvable) + B({0x01, 0xBB})},
        TunnelCase{"UserPassword",
                   PROXY_SOCKS5,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{4, "", B({5, 2})},
                    {kLogin.size(), "", B({1, 0})},
                    {10, "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 2, 2, 0}) + kLogin + kSocks5Request},
        TunnelCase{"CredentialsOfferedButNoneNeeded",
                   PROXY_SOCKS5,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{4, "", B({5, 0})}, {10, "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 2, 2, 0}) + kSocks5Request},
        TunnelCase{"BoundIpv6AddressIsReadWhole",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 0})}, {10, "", B({5, 0, 0, 4}) + Bytes(18, 0) + kData}},
                   true,
                   0,
                   B({5, 1, 0}) + kSocks5Request},
        TunnelCase{
            "BoundDomainIsReadWhole",
            PROXY_SOCKS5,
            {},
            "127.0.0.1",
            {{3, "", B({5, 0})}, {10, "", B({5, 0, 0, 3, 3}) + T("abc") + B({0, 80}) + kData}},
            true,
            0,
            B({5, 1, 0}) + kSocks5Request},
        TunnelCase{"NoAcceptableMethodWithoutCredentials",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 0xFF})}},
                   false,
                   SOCKERR_AUTH_REQUIRED,
                   B({5, 1, 0}),
                   ProxyAuthentication::CredentialsMissing},
        TunnelCase{"NoAcceptableMethodWithCredentials",
                   PROXY_SOCKS5,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{4, "", B({5, 0xFF})}},
                   false,
                   SOCKERR_AUTH_FAILED,
                   B({5, 2, 2, 0}),
                   ProxyAuthentication::CredentialsRejected},
        TunnelCase{"PasswordChosenButNoCredentials",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 2})}},
                   false,
                   SOCKERR_NO_CREDENTIALS,
                   B({5, 1, 0}),
                   ProxyAuthentication::CredentialsMissing},
        TunnelCase{"OtherMethodChosen",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 1})}},
                   false,
                   SOCKERR_AUTH_METHOD,
                   B({5, 1, 0})},
        TunnelCase{"WrongVersion",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({4, 0})}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 1, 0})},
        TunnelCase{"LoginRejected",
                   PROXY_SOCKS5,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{4, "", B({5, 2})}, {kLogin.size(), "", B({1, 1})}},
                   false,
                   SOCKERR_AUTH_FAILED,
                   B({5, 2, 2, 0}) + kLogin,
                   ProxyAuthentication::CredentialsRejected},
        TunnelCase{"ConnectRefused",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 0})}, {10, "", B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 1, 0}) + kSocks5Request},
        TunnelCase{"HangsUpMidReply",
                   PROXY_SOCKS5,
                   {},
                   "127.0.0.1",
                   {{3, "", B({5, 0})}, {10, "", B({5, 0, 0, 1, 0}), true}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 1, 0}) + kSocks5Request},
        TunnelCase{"UserNameTooLong",
                   PROXY_SOCKS5,
                   Credentials{std::string(256, 'a'), "secret"},
                   "127.0.0.1",
                   {{4, "", B({5, 2})}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 2, 2, 0})},
        TunnelCase{"PasswordTooLong",
                   PROXY_SOCKS5,
                   Credentials{"alice", std::string(256, 'p')},
                   "127.0.0.1",
                   {{4, "", B({5, 2})}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 2, 2, 0})},
        TunnelCase{"Ipv6TargetAsAnAddress",
                   PROXY_SOCKS5,
                   {},
                   "2001:db8::1",
                   {{3, "", B({5, 0})}, {22, "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 1, 0}) + kSocks5Ipv6Request},
        TunnelCase{"Ipv6TargetInBrackets",
                   PROXY_SOCKS5,
                   {},
                   "[2001:db8::1]",
                   {{3, "", B({5, 0})}, {22, "", kSocks5Succeeded + kData}},
                   true,
                   0,
                   B({5, 1, 0}) + kSocks5Ipv6Request},
        TunnelCase{"TargetNameTooLong",
                   PROXY_SOCKS5,
                   {},
                   std::string(252, 'n') + ".xyz",
                   {{3, "", B({5, 0})}},
                   false,
                   SOCKERR_PROXY,
                   B({5, 1, 0})}),
    [](const ::testing::TestParamInfo<TunnelCase>& caseInfo) { return caseInfo.param.name; });

// HTTP CONNECT cases. Credentials add both authorization headers before the empty line. Status 401
// gives SOCKERR_AUTH_REQUIRED without credentials and SOCKERR_AUTH_FAILED with them; 407 gives
// SOCKERR_PROXY either way, and only LastAuthentication tells the two apart. An IPv6 target is
// written in brackets. A reply with no status number, a hang-up before the empty line, or a status
// line of 13 + 1100 + 2 = 1115 bytes fails. A 500-byte host, which appears twice, long
// credentials, or a line break in the host are refused before anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Http, ProxyTunnelTest,
    ::testing::Values(
        TunnelCase{"Established",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n",
                     T("HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n") + kData}},
                   true,
                   0,
                   T(kConnect + "\r\n")},
        TunnelCase{"EstablishedWithCredentials",
                   PROXY_HTTP,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.1 200 OK\r\n\r\n") + kData}},
                   true,
                   0,
                   T(kConnect + kAuthorization + "\r\n")},
        TunnelCase{"UnauthorizedWithoutCredentials",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 401 Unauthorized\r\n\r\n")}},
                   false,
                   SOCKERR_AUTH_REQUIRED,
                   T(kConnect + "\r\n"),
                   ProxyAuthentication::CredentialsMissing},
        TunnelCase{"UnauthorizedWithCredentials",
                   PROXY_HTTP,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 401 Unauthorized\r\n\r\n")}},
                   false,
                   SOCKERR_AUTH_FAILED,
                   T(kConnect + kAuthorization + "\r\n"),
                   ProxyAuthentication::CredentialsRejected},
        TunnelCase{"ProxyAuthenticationRequired",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n")}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + "\r\n"),
                   ProxyAuthentication::CredentialsMissing},
        TunnelCase{"ProxyAuthenticationRequiredWithCredentials",
                   PROXY_HTTP,
                   Credentials{"alice", "secret"},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n")}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + kAuthorization + "\r\n"),
                   ProxyAuthentication::CredentialsRejected},
        TunnelCase{"Ipv6TargetInBrackets",
                   PROXY_HTTP,
                   {},
                   "2001:db8::1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 200 OK\r\n\r\n") + kData}},
                   true,
                   0,
                   T("CONNECT [2001:db8::1]:443 HTTP/1.0\r\nHost: [2001:db8::1]:443\r\n\r\n")},
        TunnelCase{"NoStatusNumber",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HELLO\r\n\r\n")}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + "\r\n")},
        TunnelCase{"HangsUpInsteadOfAnswering",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", {}, true}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + "\r\n")},
        TunnelCase{"HangsUpInTheHeader",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 200 OK\r\nVia: x"), true}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + "\r\n")},
        TunnelCase{"StatusLineTooLong",
                   PROXY_HTTP,
                   {},
                   "127.0.0.1",
                   {{0, "\r\n\r\n", T("HTTP/1.0 200 " + std::string(1100, 'x') + "\r\n\r\n")}},
                   false,
                   SOCKERR_PROXY,
                   T(kConnect + "\r\n")},
        TunnelCase{"RequestTooLongIsRefusedUnsent",
                   PROXY_HTTP,
                   {},
                   std::string(500, 'h'),
                   {{1}},
                   false,
                   SOCKERR_PROXY,
                   {}},
        TunnelCase{"CredentialsMakeItTooLong",
                   PROXY_HTTP,
                   Credentials{std::string(200, 'a'), std::string(200, 'p')},
                   "127.0.0.1",
                   {{1}},
                   false,
                   SOCKERR_PROXY,
                   {}},
        TunnelCase{"LineBreakInHostIsRefused",
                   PROXY_HTTP,
                   {},
                   "evil\r\nX-Injected: 1",
                   {{1}},
                   false,
                   SOCKERR_PROXY,
                   {}}),
    [](const ::testing::TestParamInfo<TunnelCase>& caseInfo) { return caseInfo.param.name; });

// HTTP reply headers at and beyond their bounds (16 KiB received, 100 lines,
// the status line and the empty line counted).
struct HeaderCase {
    // Test name, also the only thing PrintTo shows.
    const char* name;
    Bytes reply;  // after the CONNECT request
    // When true, the fake appends DATA after the reply and the client must read it as the tunnel's
    // first bytes.
    bool succeeds;
};

// Prints only the name, which keeps replies of up to 64 KiB out of the test listings.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// 17 bytes long; HeaderOf subtracts this length from its total.
const std::string kStatus200 = "HTTP/1.0 200 OK\r\n";

// Header lines "X: xxx...\r\n" of `length` bytes each, `count` of them.
Bytes Lines(std::size_t count, std::size_t length) {
    // Each line is 3 + (length - 5) + 2 = length bytes, so length must be at least 5; Lines(98, 8)
    // gives 98 copies of "X: xxx\r\n".
    const std::string line = "X: " + std::string(length - 5, 'x') + "\r\n";
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes = bytes + T(line);
    }
    return bytes;
}

// A header of exactly `total` bytes: the status line, lines of at most 1000
// bytes, the empty line.
Bytes HeaderOf(std::size_t total) {
    // Bytes left after the 17-byte status line and the 2-byte empty line. For 16384 that is 16365:
    // 16 lines of 1000 plus one of 365, 17 + 16000 + 365 + 2 = 16384. For 16385 the last line is
    // 366.
    std::size_t fill = total - kStatus200.size() - 2;
    Bytes header = T(kStatus200) + Lines(fill / 1000, 1000);
    // A remainder only gets its own line when it is non-zero, and Lines needs it to be at least 5
    // bytes.
    if (fill % 1000 != 0) {
        header = header + Lines(1, fill % 1000);
    }
    return header + T("\r\n");
}

// The line cases count the status line, 98 or 99 header lines and the empty line, giving 100 and
// 101. The byte cases sit at 16 KiB and one byte over. The zero case never sends an empty line and
// runs to 64 KiB, four times the byte bound.
const HeaderCase kHeaderCases[] = {
    {"ZeroBytesWithoutEnd", T(kStatus200) + Bytes(64 * 1024, 0), false},
    {"AtTheLineBound", T(kStatus200) + Lines(98, 8) + T("\r\n"), true},
    {"OneLineTooMany", T(kStatus200) + Lines(99, 8) + T("\r\n"), false},
    {"AtTheByteBound", HeaderOf(16 * 1024), true},
    {"OneByteTooMany", HeaderOf(16 * 1024 + 1), false},
};

// Runs each HeaderCase against an HTTP entry, with a fake whose script is written inline.
class HttpReplyHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// The proxy sends its reply and then holds the connection open: a header
// beyond the bounds makes the client give up by itself, not wait for the
// proxy; an accepted one leaves the tunnel at the first byte after it.
TEST_P(HttpReplyHeaderTest, IsBoundedAndNeverReadPast) {
    const HeaderCase& param = GetParam();
    // Written inside the script and read by the test after proxy.Wait().
    std::atomic<bool> clientHungUp{false};
    FakeProxy proxy({[&](FakeProxy::Peer& peer) {
        if (!peer.ReadUntil("\r\n\r\n") ||
            !peer.Send(param.succeeds ? param.reply + kData : param.reply)) {
            return;
        }
        char sink[64];
        // After the reply the fake only waits. Once the socket turns readable, recv returning 0 or
        // an error means the client closed its end, either after giving up or after reading DATA.
        if (testsupport::WaitReadable(peer.Fd()) && ::recv(peer.Fd(), sink, sizeof sink, 0) <= 0) {
            clientHungUp = true;
        }
    }});
    ProxyStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    stream.CurrentEntry().SetType(PROXY_HTTP);
    stream.CurrentEntry().SetHost(proxy.Host());
    stream.CurrentEntry().SetPort(proxy.Port());
    SetSocketError(0);
    const bool connected = stream.ConnectViaEntry("127.0.0.1", kTargetPort);
    EXPECT_EQ(connected, param.succeeds);
    if (connected) {
        char data[4] = {};
        EXPECT_TRUE(stream.ReceiveAll(data, sizeof data));
        EXPECT_EQ(std::string(data, 4), "DATA");
        // On success this close is what the fake is waiting for; on failure the failed attempt has
        // already closed the socket.
        stream.CloseSocket();
    } else {
        // Every rejected header, whether too long, with too many lines or never ended, reports
        // SOCKERR_PROXY.
        EXPECT_EQ(GetSocketError(), SOCKERR_PROXY);
    }
    // Waiting first ensures the script has finished before clientHungUp is read.
    proxy.Wait();
    EXPECT_TRUE(clientHungUp) << "the client waited for the proxy instead of giving up";
}

// The name generator turns the const char* name into the std::string that gtest expects.
INSTANTIATE_TEST_SUITE_P(Bounds, HttpReplyHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A relay entry connects to the proxy and sends no handshake. The fake sends DATA without reading
// first, and the target host and port are recorded on the entry instead.
TEST(ProxyStreamTest, RelayEntryConnectsSendsNothingAndRecordsTheTarget) {
    FakeProxy proxy({Play({{0, "", T("DATA")}})});
    ProxyStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    ProxyEntry& entry = stream.CurrentEntry();
    entry.SetType(PROXY_HTTP_RELAY);
    entry.SetHost(proxy.Host());
    entry.SetPort(proxy.Port());
    ASSERT_TRUE(stream.ConnectViaEntry("relay.example", 443));
    // TargetHost and TargetPort hold the arguments given to ConnectViaEntry.
    EXPECT_EQ(entry.TargetHost(), "relay.example");
    EXPECT_EQ(entry.TargetPort(), 443);
    char data[4];
    EXPECT_TRUE(stream.ReceiveAll(data, 4));
    stream.CloseSocket();
    proxy.Wait();
    // Empty because nothing was written to the proxy.
    EXPECT_TRUE(proxy.Received(0).empty());
}

// With the entry left as created, ConnectViaEntry connects to the target itself, and the echoed
// ping shows that data flows both ways.
TEST(ProxyStreamTest, DirectEntryConnectsToTheTarget) {
    testsupport::EchoServer target;
    ProxyStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    ASSERT_TRUE(stream.ConnectViaEntry("127.0.0.1", target.Port()));
    ASSERT_TRUE(stream.SendAll("ping", 4));
    char back[4];
    ASSERT_TRUE(stream.ReceiveAll(back, 4));
    EXPECT_EQ(std::string(back, 4), "ping");
}

TEST(ProxyStreamTest, UnreachableProxyOrTargetGivesConnectError) {
    // One closed loopback port serves as both proxy and target, so the direct type meets a closed
    // target and each proxy type meets a closed proxy.
    const std::uint16_t closedPort = testsupport::UnusedLoopbackPort();
    // Relies on the PROXY_ constants forming a contiguous range from PROXY_DIRECT to
    // PROXY_HTTP_RELAY; a fresh stream for each type keeps one attempt from affecting the next.
    for (int type = PROXY_DIRECT; type <= PROXY_HTTP_RELAY; ++type) {
        ProxyStream stream;
        ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
        stream.CurrentEntry().SetType(type);
        stream.CurrentEntry().SetHost("127.0.0.1");
        stream.CurrentEntry().SetPort(closedPort);
        EXPECT_FALSE(stream.ConnectViaEntry("127.0.0.1", closedPort)) << type;
        // Failing to reach the first hop gives SOCKERR_CONNECT for every type, unlike the
        // SOCKERR_PROXY that a reachable proxy's refusal gives.
        EXPECT_EQ(GetSocketError(), SOCKERR_CONNECT) << type;
        EXPECT_FALSE(stream.IsOpen()) << type;
    }
}

// A proxy named by its IPv6 address: the socket follows the address family.
TEST(ProxyStreamTest, Ipv6ProxyIsReached) {
    // The fake listens on ::1 and plays a SOCKS5 exchange without authentication.
    FakeProxy proxy({Play({{3, "", B({5, 0})}, {10, "", kSocks5Succeeded + kData}})}, "fake",
                    nullptr, "::1");
    // Port 0 is treated as the fake having failed to listen on IPv6 loopback, so the test is
    // skipped rather than failed.
    if (proxy.Port() == 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ProxyStream stream;
    ASSERT_TRUE(stream.CreateSocket(SOCK_STREAM));
    stream.CurrentEntry().SetType(PROXY_SOCKS5);
    // The proxy is named by its literal IPv6 address, while the target stays 127.0.0.1.
    stream.CurrentEntry().SetHost("::1");
    stream.CurrentEntry().SetPort(proxy.Port());
    ASSERT_TRUE(stream.ConnectViaEntry("127.0.0.1", kTargetPort)) << GetSocketError();
    char data[4] = {};
    EXPECT_TRUE(stream.ReceiveAll(data, sizeof data));
    stream.CloseSocket();
    proxy.Wait();
    // The same greeting and request as over IPv4: the proxy's address family does not change the
    // bytes.
    EXPECT_EQ(proxy.Received(0), B({5, 1, 0}) + kSocks5Request);
}

}  // namespace
