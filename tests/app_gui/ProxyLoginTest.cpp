// A proxy that asks for credentials the console lacks, end to end: in network
// namespaces of the test's own the development relay is reachable only
// through a real proxy (tinyproxy with Basic credentials, dante with SOCKS5
// user name and password), the progress dialog asks in its real prompt,
// answered by keys typed into it once it is shown, and what is remembered
// lands in GNOME Keyring on a bus of the test's own
// (tests/support/with-keyring.sh).

// GIO's headers first: after Qt's, its `signals` member reads as Qt's macro.
// clang-format off
#include "proxy/DesktopProxySettings.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CConnectProgressDlg.h"
#include "app/CConsoleApp.h"
#include "app/CProxyLoginDlg.h"
#include "app/CSignInDlg.h"
#include "app/KeyringProxyAuthenticator.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/KeyringSecretStore.h"
#include "platform/qt/ModalRun.h"
#include "protocol/CSessionClient.h"
#include "proxy/Environment.h"
#include "proxy/FarSideProxy.h"
#include "proxy/NetworkNamespaces.h"
#include "proxy/ProxySettingsFixture.h"
#include "proxy/SystemUser.h"
#include "resources/ResourceIds.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/TypeText.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

using proxytest::FarSideProxy;
using proxytest::NetworkNamespaces;

constexpr const char* kProxyUser = "alice";
constexpr const char* kProxyPassword = "s3cret-Pw";
constexpr const char* kToken = "PROXY-TOKEN-01";

// What one prompt showed before the test's hand typed anything.
struct Prompted {
    std::string question;
    std::string userName;
    bool passwordEmpty = false;
    bool rememberTicked = false;
};

using Hand = std::function<void(CProxyLoginDlg&)>;

// Hands each prompt that comes up (a visible CProxyLoginDlg, polled every
// 10 ms) to the next hand, after noting what it showed; a prompt beyond the
// hands is noted and cancelled.
class PromptDriver {
public:
    explicit PromptDriver(std::vector<Hand> hands) : hands_(std::move(hands)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    const std::vector<Prompted>& Shown() const { return shown_; }

private:
    void Poll() {
        auto* prompt = qobject_cast<CProxyLoginDlg*>(QApplication::activeModalWidget());
        if (prompt == nullptr || !prompt->isVisible() || prompt == last_) {
            return;
        }
        last_ = prompt;
        shown_.push_back(
            {FindControl<QLabel>(prompt, CProxyLoginDlg::kQuestion)->text().toStdString(),
             FindControl<QLineEdit>(prompt, CProxyLoginDlg::kUserNameBox)->text().toStdString(),
             FindControl<QLineEdit>(prompt, CProxyLoginDlg::kPasswordBox)->text().isEmpty(),
             FindControl<QCheckBox>(prompt, CProxyLoginDlg::kRememberBox)->isChecked()});
        if (next_ < hands_.size()) {
            hands_[next_++](*prompt);
        } else {
            QTest::mouseClick(FindControl<QPushButton>(prompt, CProxyLoginDlg::kCancelButton),
                              Qt::LeftButton);
        }
    }

    std::vector<Hand> hands_;
    std::size_t next_ = 0;
    std::vector<Prompted> shown_;
    QPointer<CProxyLoginDlg> last_;
    QTimer timer_;
};

// Types into whichever box has the focus, as the user would: the user name
// when the box is empty (else the offered one is kept), Tab, the password,
// Space on "Remember" when asked, and Enter.
Hand Type(const std::string& password, bool remember) {
    return [password, remember](CProxyLoginDlg& prompt) {
        auto* userBox = FindControl<QLineEdit>(&prompt, CProxyLoginDlg::kUserNameBox);
        auto* passwordBox = FindControl<QLineEdit>(&prompt, CProxyLoginDlg::kPasswordBox);
        if (userBox->text().isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == userBox; }));
            TypeText(userBox, QString::fromUtf8(kProxyUser));
            QTest::keyClick(userBox, Qt::Key_Tab);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == passwordBox; }));
        TypeText(passwordBox, QString::fromStdString(password));
        if (remember) {
            QTest::keyClick(passwordBox, Qt::Key_Tab);
            auto* rememberBox = FindControl<QCheckBox>(&prompt, CProxyLoginDlg::kRememberBox);
            ASSERT_EQ(QApplication::focusWidget(), rememberBox);
            QTest::keyClick(rememberBox, Qt::Key_Space);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
}

Hand Cancel() {
    return [](CProxyLoginDlg& prompt) {
        QTest::mouseClick(FindControl<QPushButton>(&prompt, CProxyLoginDlg::kCancelButton),
                          Qt::LeftButton);
    };
}

std::string Question(int id, std::uint16_t port) {
    return QString::fromStdString(Resources().LoadString(id, CProxyLoginDlg::kStringBufferSize))
        .arg(QStringLiteral("%1:%2")
                 .arg(QString::fromUtf8(NetworkNamespaces::kFarAddress))
                 .arg(port))
        .toStdString();
}

class ProxyLoginTest : public ProxySettingsFixture {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }

    void SetUp() override {
        ProxySettingsFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus of the test's own (tests/support/with-keyring.sh)";
        }
        std::string whyNot;
        namespaces_ = NetworkNamespaces::Create(&whyNot);
        if (namespaces_ == nullptr) {
            GTEST_SKIP() << whyNot;
        }
        // The UI thread, and with it every connection worker it starts, is on
        // the console's side.
        scope_ = std::make_unique<proxytest::NamespaceScope>(namespaces_->ConsoleFd());
        ASSERT_TRUE(scope_->Entered());
        std::string error;
        ASSERT_TRUE(ParseRelayConfig(
            std::string(R"({"accounts": [{"id": "sup", "password": "pw", "confirmedId": "sup",
                                         "token": ")") +
                kToken + R"("}]})",
            config_, error))
            << error;
        log_.SetQuiet(true);
        relay_ = std::make_unique<RelayServer>(config_, log_);
        RelayOptions options;
        options.address = NetworkNamespaces::kRelayAddress;
        options.port = CSessionClient::kServerPort;
        bool started = false;
        ASSERT_TRUE(namespaces_->RunOnFarSide([&] { started = relay_->Start(options, error); }));
        ASSERT_TRUE(started) << error;
    }

    void TearDown() override {
        if (namespaces_ != nullptr) {
            keyring_.Remove(Key());
        }
        relay_.reset();
        proxy_.reset();
        scope_.reset();
        namespaces_.reset();
        ModalRun::ClearQuit();
        ProxySettingsFixture::TearDown();
    }

    // Starts `kind` wanting kProxyUser (for dante a system user the test
    // makes) with kProxyPassword, named without credentials by the proxy
    // variable curl would read. False when the test is skipped.
    bool StartProxy(FarSideProxy::Kind kind) {
        std::string whyNot;
        FarSideProxy::Login login{kProxyUser, kProxyPassword};
        if (kind == FarSideProxy::Dante) {
            systemUser_ = proxytest::SystemUser::Create(kProxyPassword, &whyNot);
            if (systemUser_ == nullptr) {
                return Skip(whyNot);
            }
            login.user = systemUser_->Name();
        }
        proxy_ = FarSideProxy::Start(kind, *namespaces_, &whyNot, login);
        if (proxy_ == nullptr) {
            return Skip(whyNot);
        }
        port_ = proxy_->Port();
        user_ = login.user;
        SetVariable(kind == FarSideProxy::Dante ? "all_proxy" : "https_proxy",
                    Address(kind == FarSideProxy::Dante ? "socks5://" : "http://"));
        return true;
    }
    static bool Skip(const std::string& whyNot) {
        [&] { GTEST_SKIP() << whyNot; }();
        return false;
    }
    std::string Address(const std::string& scheme, const std::string& userInfo = "") const {
        return scheme + userInfo + NetworkNamespaces::kFarAddress + ":" + std::to_string(port_);
    }

    // One connection attempt in the progress dialog, as the sign-in loop
    // runs it; the prompts it shows go to `hands`.
    int Attempt(std::vector<Hand> hands) {
        RecordingExit exit;
        CSessionClient client(exit);
        client.SetServerOverride(NetworkNamespaces::kRelayAddress, CSessionClient::kServerPort);
        client.SetCredentials("sup", "pw", "");
        int result = 0;
        {
            const PromptDriver driver(std::move(hands));
            CConnectProgressDlg dialog(client, &keyring_);
            EXPECT_TRUE(dialog.IsValid());
            result = ModalRun::Exec(dialog);
            shown_ = driver.Shown();
        }
        client.Close();
        return result;
    }

    std::string Key() const {
        return KeyringProxyAuthenticator::KeyOf(NetworkNamespaces::kFarAddress, port_);
    }
    std::optional<std::string> InKeyring() {
        std::string secret;
        if (keyring_.Read(Key(), secret) != SecretStore::Result::Ok) {
            return std::nullopt;
        }
        return secret;
    }
    std::string Kept(const std::string& password) const {
        return user_ + std::string(1, '\0') + password;
    }
    // Whether the console's registry file holds `text` anywhere.
    static bool RegistryHolds(const std::string& text) {
        std::ifstream file(qEnvironmentVariable("TANDEMIO_REGISTRY").toStdString(),
                           std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        return bytes.find(text) != std::string::npos;
    }

    std::unique_ptr<NetworkNamespaces> namespaces_;
    std::unique_ptr<proxytest::NamespaceScope> scope_;
    std::unique_ptr<proxytest::SystemUser> systemUser_;
    std::unique_ptr<FarSideProxy> proxy_;
    std::uint16_t port_ = 0;
    std::string user_;
    RelayConfig config_;
    RelayLog log_;
    std::unique_ptr<RelayServer> relay_;
    KeyringSecretStore keyring_{"Tandemio Console", std::chrono::seconds(20)};
    std::vector<Prompted> shown_;
};

TEST_F(ProxyLoginTest, AskedOnceRememberedInTheKeyringAndUsedAtTheNextStart) {
    if (!StartProxy(FarSideProxy::Tinyproxy)) {
        return;
    }
    ASSERT_EQ(InKeyring(), std::nullopt);

    EXPECT_EQ(Attempt({Type(kProxyPassword, true)}), StepDone) << proxy_->Log();
    ASSERT_EQ(shown_.size(), 1U);
    EXPECT_EQ(shown_[0].question, Question(IDS_PROXY_LOGIN, port_));
    EXPECT_EQ(shown_[0].userName, "");
    EXPECT_TRUE(shown_[0].passwordEmpty);
    EXPECT_FALSE(shown_[0].rememberTicked);
    EXPECT_EQ(InKeyring(), Kept(kProxyPassword));
    EXPECT_FALSE(RegistryHolds(kProxyPassword));

    // The next start of the console (through its sign-in loop, handed a
    // token) reaches the relay with the kept credentials, asking nothing.
    RecordingExit exit;
    CConsoleApp app(exit, registry_, nullptr);
    app.SetSecretStore(&keyring_);
    app.Client().SetServerOverride(NetworkNamespaces::kRelayAddress, CSessionClient::kServerPort);
    app.HandOverToken(kToken);
    // Were the attempt to fail, the loop would go on to the sign-in dialog:
    // cancelling it ends the loop (and the test) at once.
    OnNextModal<CSignInDlg>([](CSignInDlg& dialog) { dialog.reject(); }, 15000);
    {
        const PromptDriver driver({});
        EXPECT_TRUE(app.RunSignInLoop());
        EXPECT_TRUE(driver.Shown().empty());
    }
    EXPECT_EQ(app.signedIn, 1);
    app.Client().Close();
}

TEST_F(ProxyLoginTest, KeptCredentialsTheProxyRefusesAreAskedForAgainAndReplaced) {
    if (!StartProxy(FarSideProxy::Dante)) {
        return;
    }
    ASSERT_EQ(keyring_.Write(Key(), Kept("old-password")), SecretStore::Result::Ok);

    // Refused as kept; the new ones, not to be remembered, are accepted and
    // the refused ones leave the keyring.
    EXPECT_EQ(Attempt({Type(kProxyPassword, false)}), StepDone) << proxy_->Log();
    ASSERT_EQ(shown_.size(), 1U);
    EXPECT_EQ(shown_[0].question, Question(IDS_PROXY_LOGIN_REFUSED, port_));
    EXPECT_EQ(shown_[0].userName, user_);  // the one tried last
    EXPECT_TRUE(shown_[0].passwordEmpty);
    EXPECT_EQ(InKeyring(), std::nullopt);
}

TEST_F(ProxyLoginTest, WrongCredentialsAreAskedForOnceMoreThenTheProxyIsPassedOver) {
    if (!StartProxy(FarSideProxy::Tinyproxy)) {
        return;
    }
    // Passed over, the walk finds no other way to the relay.
    EXPECT_EQ(Attempt({Type("wrong-1", true), Type("wrong-2", true)}), StepConnect);
    ASSERT_EQ(shown_.size(), 2U);
    EXPECT_EQ(shown_[0].question, Question(IDS_PROXY_LOGIN, port_));
    EXPECT_EQ(shown_[1].question, Question(IDS_PROXY_LOGIN_REFUSED, port_));
    EXPECT_EQ(shown_[1].userName, kProxyUser);
    EXPECT_EQ(InKeyring(), std::nullopt);  // nothing refused is kept
}

TEST_F(ProxyLoginTest, CancellingThePromptGivesTheAttemptUp) {
    if (!StartProxy(FarSideProxy::Dante)) {
        return;
    }
    EXPECT_EQ(Attempt({Cancel()}), StepCancelled);
    EXPECT_EQ(shown_.size(), 1U);  // no second prompt, no other candidate's
    EXPECT_EQ(InKeyring(), std::nullopt);
}

// Behind squid with Basic authentication the console signs in with the
// credentials from each source in turn, and asks only when none is known.
TEST_F(ProxyLoginTest, SquidSignsInWithCredentialsFromEachSourceAskingOnlyWhenNoneIsKnown) {
    if (!StartProxy(FarSideProxy::Squid)) {
        return;
    }
    SetVariable("https_proxy",
                Address("http://", std::string(kProxyUser) + ":" + kProxyPassword + "@"));
    EXPECT_EQ(Attempt({}), StepDone) << "from the address\n" << proxy_->Log();
    EXPECT_TRUE(shown_.empty());

    if (DesktopProxySettings::Installed()) {
        UnsetVariable("https_proxy");
        DesktopProxySettings desktop;
        desktop.SetMode("manual");
        desktop.SetProxy("http", NetworkNamespaces::kFarAddress, port_);
        desktop.SetAuthentication(true, kProxyUser, kProxyPassword);
        EXPECT_EQ(Attempt({}), StepDone) << "from the desktop's settings";
        EXPECT_TRUE(shown_.empty());
        DesktopProxySettings reset;
    }

    SetVariable("https_proxy", Address("http://"));
    ASSERT_EQ(keyring_.Write(Key(), Kept(kProxyPassword)), SecretStore::Result::Ok);
    EXPECT_EQ(Attempt({}), StepDone) << "from the keyring";
    EXPECT_TRUE(shown_.empty());

    ASSERT_EQ(keyring_.Remove(Key()), SecretStore::Result::Ok);
    EXPECT_EQ(Attempt({Type(kProxyPassword, true)}), StepDone) << "from the user";
    EXPECT_EQ(shown_.size(), 1U);
    EXPECT_EQ(InKeyring(), Kept(kProxyPassword));
    EXPECT_FALSE(RegistryHolds(kProxyPassword));
}

}  // namespace
