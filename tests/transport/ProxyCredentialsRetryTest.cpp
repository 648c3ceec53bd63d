// A proxy that wants credentials the settings did not give, or refuses the
// ones they gave: ConnectTarget asks the authenticator (kept credentials,
// then the user) and tries the same candidate again, at most twice asking the
// user, against real proxies on loopback (tinyproxy with Basic credentials,
// microsocks with SOCKS5 user name and password).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/SocketError.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServers.h"
#include "support/ScratchFolder.h"
#include "transport/ProxyAddress.h"
#include "transport/ProxyAuthenticator.h"
#include "transport/ProxyConfig.h"
#include "transport/SecureChannel.h"

namespace {

// Same key path as the other proxy tests; each test's registry is a fresh file in its own scratch
// folder.
constexpr char kSavedKey[] = "Software\\Tandemio Tests\\Proxy";
// kGood is what both real proxies are started with; kWrong has the right user name and a wrong
// password.
const ProxyCredentials kGood{"alice", "s3cret"};
const ProxyCredentials kWrong{"alice", "wrong"};

// Answers from a script and records every call, naming the proxy asked for.
class ScriptedAuthenticator : public ProxyAuthenticator {
public:
    // saved is returned on every SavedCredentials call; answers are handed out in order, one per
    // AskCredentials call.
    ScriptedAuthenticator(std::optional<ProxyCredentials> saved,
                          std::vector<std::optional<ProxyCredentials>> answers)
        : saved_(std::move(saved)), answers_(std::move(answers)) {}

    std::optional<ProxyCredentials> SavedCredentials(const ProxyEntry& proxy) override {
        calls_.push_back("saved " + Name(proxy));
        return saved_;
    }
    std::optional<ProxyCredentials> AskCredentials(const ProxyEntry& proxy,
                                                   bool rejected) override {
        // rejected means the last credentials tried were refused, so the text reads "ask again".
        calls_.push_back((rejected ? "ask again " : "ask ") + Name(proxy));
        // Past the end of the script, the user is taken to decline.
        if (next_ >= answers_.size()) {
            return std::nullopt;
        }
        return answers_[next_++];
    }
    void CredentialsAccepted(const ProxyEntry& proxy,
                             const ProxyCredentials& credentials) override {
        // The password goes into the text so a row can tell which answer the proxy accepted.
        calls_.push_back("accepted " + credentials.userName + ":" + credentials.password + " " +
                         Name(proxy));
    }

    std::string Calls() const {
        std::string text;
        for (const auto& call : calls_) {
            text += (text.empty() ? "" : ", ") + call;
        }
        return text;
    }

private:
    static std::string Name(const ProxyEntry& proxy) {
        // The port varies from run to run; the host shows which proxy it is.
        return proxy.Host();
    }

    std::optional<ProxyCredentials> saved_;
    std::vector<std::optional<ProxyCredentials>> answers_;
    // Index of the next answer; it only grows.
    std::size_t next_ = 0;
    std::vector<std::string> calls_;
};

enum class Proxy { Tinyproxy, Microsocks };

// One row: calls must equal Calls() exactly, and usedType is PROXY_DIRECT when the proxy was given
// up.
struct RetryCase {
    const char* name;
    Proxy proxy;
    const char* userInfo;  // credentials in the settings' address, or null
    std::optional<ProxyCredentials> saved;
    std::vector<std::optional<ProxyCredentials>> answers;
    const char* calls;
    int usedType;  // the candidate that reached the target
};

// Makes gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const RetryCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyCredentialsRetryTest : public ::testing::TestWithParam<RetryCase> {
protected:
    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    testsupport::EchoServer target_;
};

TEST_P(ProxyCredentialsRetryTest, AsksAndRetriesTheCandidate) {
    const RetryCase& row = GetParam();
    std::string whyNot;
    const auto proxy =
        row.proxy == Proxy::Tinyproxy
            ? testsupport::ProxyServer::StartTinyproxy(kGood.userName, kGood.password, &whyNot)
            : testsupport::ProxyServer::StartMicrosocks(kGood.userName, kGood.password, &whyNot);
    if (proxy == nullptr) {
        GTEST_SKIP() << whyNot;
    }
    // With userInfo set, the piece reads for example "http=alice:s3cret@" followed by the proxy's
    // host and port.
    std::string piece = row.proxy == Proxy::Tinyproxy ? "http=" : "socks=";
    if (row.userInfo != nullptr) {
        piece += row.userInfo;
    }
    piece += JoinHostAndPort(proxy->Host(), proxy->Port());
    {
        RegistryKey key;
        ASSERT_EQ(registry_.CreateKey(HKEY_CURRENT_USER, kSavedKey, key), REGISTRY_OK);
        ASSERT_EQ(key.SetString("ProxyServer", piece), REGISTRY_OK);
    }
    ProxyConfig config(registry_);
    ScriptedAuthenticator authenticator(row.saved, row.answers);
    SecureChannel channel;
    channel.SetProxyAuthenticator(&authenticator);
    ASSERT_TRUE(channel.SetupProxy(ProxyTunnel, &config, false, false, false, HKEY_CURRENT_USER,
                                   kSavedKey));
    ASSERT_TRUE(channel.CreateSocket(SOCK_STREAM));
    // Not port 443: no direct try first, so the direct entry comes last and
    // shows when the proxy was given up.
    ASSERT_TRUE(channel.ConnectTarget("127.0.0.1", target_.Port())) << GetSocketError() << "\n"
                                                                    << proxy->Log();
    EXPECT_EQ(authenticator.Calls(), row.calls);
    EXPECT_EQ(channel.CurrentEntry().Type(), row.usedType);
    char back[4] = {};
    ASSERT_TRUE(channel.SendAll("ping", 4));
    ASSERT_TRUE(channel.ReceiveAll(back, 4));
    EXPECT_EQ(std::string(back, 4), "ping");
}

// Worked rows: in TwoWrongAnswersMoveOn the third answer is never read, since the user is asked at
// most twice. In WrongKeptCredentialsAsk the kept credentials fail, so the first prompt is already
// "ask again". With credentials in the address, the authenticator is not called before the first
// try. The SOCKS rows end on PROXY_SOCKS5 because the SOCKS4 try is refused first.
const RetryCase kCases[] = {
    {"AskedOnceWhenNoneIsKnown",
     Proxy::Tinyproxy,
     nullptr,
     std::nullopt,
     {kGood},
     "saved 127.0.0.1, ask 127.0.0.1, accepted alice:s3cret 127.0.0.1",
     PROXY_HTTP},
    {"KeptCredentialsNeedNoPrompt",
     Proxy::Tinyproxy,
     nullptr,
     kGood,
     {},
     "saved 127.0.0.1",
     PROXY_HTTP},
    {"AWrongAnswerIsAskedAgainOnce",
     Proxy::Tinyproxy,
     nullptr,
     std::nullopt,
     {kWrong, kGood},
     "saved 127.0.0.1, ask 127.0.0.1, ask again 127.0.0.1, accepted alice:s3cret 127.0.0.1",
     PROXY_HTTP},
    {"TwoWrongAnswersMoveOn",
     Proxy::Tinyproxy,
     nullptr,
     std::nullopt,
     {kWrong, kWrong, kGood},
     "saved 127.0.0.1, ask 127.0.0.1, ask again 127.0.0.1",
     PROXY_DIRECT},
    {"DecliningMovesOn",
     Proxy::Tinyproxy,
     nullptr,
     std::nullopt,
     {std::nullopt, kGood},
     "saved 127.0.0.1, ask 127.0.0.1",
     PROXY_DIRECT},
    {"WrongKeptCredentialsAsk",
     Proxy::Tinyproxy,
     nullptr,
     kWrong,
     {kGood},
     "saved 127.0.0.1, ask again 127.0.0.1, accepted alice:s3cret 127.0.0.1",
     PROXY_HTTP},
    {"CredentialsInTheAddressNeedNoPrompt",
     Proxy::Tinyproxy,
     "alice:s3cret@",
     std::nullopt,
     {},
     "",
     PROXY_HTTP},
    {"WrongCredentialsInTheAddressAsk",
     Proxy::Tinyproxy,
     "alice:wrong@",
     std::nullopt,
     {kGood},
     "ask again 127.0.0.1, accepted alice:s3cret 127.0.0.1",
     PROXY_HTTP},
    {"Socks5AskedAfterTheSocks4Refusal",
     Proxy::Microsocks,
     nullptr,
     std::nullopt,
     {kGood},
     "saved 127.0.0.1, ask 127.0.0.1, accepted alice:s3cret 127.0.0.1",
     PROXY_SOCKS5},
    {"Socks5WrongTwiceMovesOn",
     Proxy::Microsocks,
     nullptr,
     std::nullopt,
     {kWrong, kWrong},
     "saved 127.0.0.1, ask 127.0.0.1, ask again 127.0.0.1",
     PROXY_DIRECT},
};

// Each instance is named after its row, for example
// RealProxies/ProxyCredentialsRetryTest.AsksAndRetriesTheCandidate/DecliningMovesOn.
INSTANTIATE_TEST_SUITE_P(RealProxies, ProxyCredentialsRetryTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
