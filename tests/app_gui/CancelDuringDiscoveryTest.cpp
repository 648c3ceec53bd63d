// Cancelling the connection progress while proxy discovery waits for a
// script download that hangs: the sign-in dialog is back while the download's
// server still holds the request, and the download is abandoned, not left to
// its time limit. The user's Internet settings name the script; they live in
// this program's own registry file (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "app/CConnectProgressDlg.h"
#include "app/CConsoleApp.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "proxy/LoopbackHttpServer.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/ScratchFolder.h"
#include "support/SignInDriver.h"
#include "support/SilentListener.h"
#include "transport/SystemProxySettings.h"

namespace {

// The user's Internet settings name a script at `url` for as long as this lives.
class ScriptSetting {
public:
    explicit ScriptSetting(const std::string& url) {
        RegistryKey key;
        ok_ =
            Registry::ForUser().CreateKey(
                HKEY_CURRENT_USER, SystemProxySettings::kInternetSettingsKey, key) == REGISTRY_OK &&
            key.SetDword("ProxyEnable", 0) == REGISTRY_OK &&
            key.SetString("AutoConfigURL", url) == REGISTRY_OK;
    }
    ~ScriptSetting() {
        RegistryKey key;
        if (Registry::ForUser().OpenKey(HKEY_CURRENT_USER,
                                        SystemProxySettings::kInternetSettingsKey,
                                        REGISTRY_FULL_ACCESS, key) == REGISTRY_OK) {
            key.DeleteValue("AutoConfigURL");
        }
    }
    ScriptSetting(const ScriptSetting&) = delete;
    ScriptSetting& operator=(const ScriptSetting&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

// The ways of cancelling run one after the other in one process: they share
// the user's settings.
TEST(CancelDuringDiscoveryTest, ReturnsToSignInWhileTheDownloadStillHangs) {
    const char* binFolder = std::getenv("CONSOLE_BIN_DIR");
    ASSERT_TRUE(Resources().Load(std::filesystem::path(binFolder != nullptr ? binFolder : ".") /
                                 "ConsoleRes.dll"));
    const struct {
        const char* how;
        std::function<void(CConnectProgressDlg&)> cancel;
    } ways[] = {
        {"button",
         [](CConnectProgressDlg& progress) {
             QTest::mouseClick(
                 FindControl<QPushButton>(&progress, CConnectProgressDlg::kCancelButton),
                 Qt::LeftButton);
         }},
        {"Escape",
         [](CConnectProgressDlg& progress) { QTest::keyClick(&progress, Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        LoopbackHttpServer script("");  // accepts the download and never answers
        ASSERT_TRUE(script.IsListening());
        const ScriptSetting setting(script.Url("/proxy.pac"));
        ASSERT_TRUE(setting.Ok());
        const ScratchFolder folder;
        Registry registry(folder.Path() / "registry.sqlite");
        RecordingExit exit;
        CConsoleApp app(exit, registry, std::make_unique<NoWindows>());
        const SilentListener relay;  // never reached: the download comes first
        app.Client().SetServerOverride("127.0.0.1", relay.Port());
        ScopedMessageBoxAnswers answers;

        bool downloadStarted = false;
        bool serverStillHolding = false;
        SignInWith(QStringLiteral("sup"), QStringLiteral("pw"), [&] {
            OnNextModal<CConnectProgressDlg>([&](CConnectProgressDlg& progress) {
                downloadStarted = QTest::qWaitFor([&] { return script.RequestCount() == 1; }, 5000);
                OnNextModal<CSignInDlg>([&](CSignInDlg& signIn) {
                    serverStillHolding = script.SilentGiveUps() == 0;
                    QTest::keyClick(&signIn, Qt::Key_Escape);
                });
                way.cancel(progress);
            });
        });
        EXPECT_FALSE(app.RunSignInLoop()) << way.how;
        EXPECT_EQ(exit.WaitForStatus(), 0) << way.how;  // the Escape on the sign-in dialog
        EXPECT_TRUE(downloadStarted) << way.how;
        EXPECT_TRUE(serverStillHolding)
            << way.how << ": the sign-in dialog came back only after the download ended";
        EXPECT_TRUE(answers.Shown().empty()) << way.how;
        // The download was abandoned: the console hung up on the server,
        // which did not have to give up on it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.ClientHangUps() == 1; }, 4000)) << way.how;
        EXPECT_EQ(script.SilentGiveUps(), 0) << way.how;
        ModalRun::ClearQuit();
    }
}

}  // namespace
