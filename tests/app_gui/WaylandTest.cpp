// The console's windows on Qt's Wayland platform, as clients of a weston
// compositor of the test's own (headless, no X display): each window must be
// made and shown by the compositor, and typing and clicking must work, while
// the X11 paths (hand-over window search, access-code client messages) stay
// quiet.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/CConnectProgressDlg.h"
#include "app/CConsoleApp.h"
#include "app/CSignInDlg.h"
#include "console/AccessCodeRequestListener.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/AccessCodeDialog.h"
#include "widgets/CHtmlCtrl.h"

// Defined with C linkage and prepares the process for CHtmlCtrl.
extern "C" void PrepareQtTestProcess() {
    CHtmlCtrl::PrepareProcess();
}

namespace {

class WaylandTest : public ConsoleFixture {
protected:
    // GTEST_SKIP in SetUp skips the test body when the platform is not Wayland.
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("wayland")) {
            GTEST_SKIP() << "needs the Wayland platform (the test runs under weston)";
        }
    }
    // ModalRun is reset before the base fixture tears down.
    void TearDown() override {
        ModalRun::ClearQuit();
        ConsoleFixture::TearDown();
    }

    // Declared in order because the registry is built in the scratch folder.
    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    RecordingExit appExit_;
};

TEST_F(WaylandTest, SignInByTypingShowsTheSignInAndProgressDialogs) {
    Record<kSignInRecordSize> request{};
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"sup", 0}, "acct", {}, &request));
        c.PeerClosed();
    });
    // Uses the fixture's real window system rather than NoWindows, so the dialogs are real
    // compositor windows.
    CConsoleApp app(appExit_, registry_, ConnectWindowSystem());
    app.Client().SetServerOverride("127.0.0.1", relay.Port());
    bool signInExposed = false;
    bool progressExposed = false;
    // The progress handler is queued inside the sign-in handler and before the click, so it is
    // ready when Sign In opens the progress dialog.
    OnNextModal<CSignInDlg>([&](CSignInDlg& dialog) {
        signInExposed = QTest::qWaitForWindowExposed(&dialog);
        OnNextModal<CConnectProgressDlg>([&](CConnectProgressDlg& progress) {
            progressExposed = QTest::qWaitForWindowExposed(&progress);
        });
        auto* id = FindControl<QLineEdit>(&dialog, CSignInDlg::kIdBox);
        // The keystrokes go in as real key events, so the ID box is given focus first.
        id->setFocus();
        QTest::keyClicks(id, QStringLiteral("wayland"));
        QTest::keyClicks(FindControl<QLineEdit>(&dialog, CSignInDlg::kPasswordBox),
                         QStringLiteral("w-pass"));
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                          Qt::LeftButton);
    });
    EXPECT_TRUE(app.RunSignInLoop());
    EXPECT_TRUE(signInExposed);
    EXPECT_TRUE(progressExposed);
    // The request holds exactly what was typed: ID and password, decoded with the test code page.
    EXPECT_EQ(ParseSignIn(request, TestCodePage()).supporterId, "wayland");
    EXPECT_EQ(ParseSignIn(request, TestCodePage()).password, "w-pass");
    app.Client().Close();
    relay.Join();
}

TEST_F(WaylandTest, ConsoleAndItsDialogsAreShown) {
    Start();
    // The console itself must be exposed before its list and dialogs are checked.
    console_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));
    AddEntry(1, "100001");
    // Status 1 shows as "Online" in the list's second column.
    SetStatus(1, 1);
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Online"));

    QString shownCode;
    bool codeExposed = false;
    OnNextModal<AccessCodeDialog>([&](AccessCodeDialog& dialog) {
        codeExposed = QTest::qWaitForWindowExposed(&dialog);
        shownCode = dialog.CodeText();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Shows the code in a modal AccessCodeDialog. The handler reads the code text and closes the
    // dialog with Escape.
    console_->ShowCodeNumber(4711);
    EXPECT_TRUE(codeExposed);
    EXPECT_EQ(shownCode, QStringLiteral("4711"));

    bool boxExposed = false;
    OnNextModal<QMessageBox>([&](QMessageBox& box) {
        boxExposed = QTest::qWaitForWindowExposed(&box);
        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
    });
    // Show returns the button that was clicked, here the Ok pressed by the handler.
    EXPECT_EQ(MessageBoxes::Show(console_.get(), QStringLiteral("Tandemio Console"),
                                 QStringLiteral("A message on Wayland.")),
              QMessageBox::Ok);
    EXPECT_TRUE(boxExposed);
}

TEST_F(WaylandTest, WithoutAnXDisplayTheX11PathsAreQuiet) {
    // With DISPLAY set, the X11 paths could reach a real server, so the test insists there is
    // none.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DISPLAY"));
    Start();
    // stderr is captured across everything that might touch X11, and it must stay empty.
    testing::internal::CaptureStderr();
    auto windows = ConnectWindowSystem();
    const bool noWindows = windows->TopLevelWindows().empty();
    // With no X server, sending a client message reports failure.
    const bool noMessages = !windows->SendClientMessage(1, kAccessCodeReplyMessage, 42);
    const AccessCodeRequestListener listener(*console_);
    CConsoleApp app(appExit_, registry_, std::move(windows));
    // The hand-over search finds no window, so no token is taken and the window stays 0.
    app.FindHandover();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(noWindows);
    EXPECT_TRUE(noMessages);
    EXPECT_FALSE(listener.IsActive());
    EXPECT_TRUE(app.accessToken.empty());
    EXPECT_EQ(app.handoverWindow, 0U);
    EXPECT_EQ(said, "");
}

}  // namespace
