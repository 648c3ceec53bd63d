/*
 * Drives the console's sign-in loop on a real X display against a scripted relay, to check how a
 * token handed over by a page window or by HandOverToken is used. Each test first maps a
 * PageWindow with a chosen title, so the window already exists when RunSignInLoop runs. It then
 * points the app's client at the relay's local port. The relay script captures the sign-in record
 * the client sent, so the test can parse the token out of it. Each test closes the client before
 * joining the relay.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "app/CConsoleApp.h"
#include "app/CSignInDlg.h"
#include "platform/ResourceLibrary.h"
#include "platform/X11WindowSystem.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "support/RecordingConsole.h"
#include "support/RelayScripts.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"

namespace {

using Connection = ScriptedRelay::Connection;

// A web page's window on the X server, as a browser would make it.
class PageWindow {
public:
    // Connects to the display named by the environment. On a connection error it returns with
    // window_ still 0, which IsShown reports as false.
    explicit PageWindow(const std::string& title) : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 300, 200,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                            title.data());
        xcb_map_window(connection_, window_);
        // Waits for the reply to a GetInputFocus request, which makes the server handle the
        // create, property and map requests first. The console then finds the titled window as
        // soon as the constructor returns. The reply is heap memory owned by the caller, hence
        // std::free.
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~PageWindow() { xcb_disconnect(connection_); }
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;
    bool IsShown() const { return window_ != 0; }
    xcb_window_t Window() const { return window_; }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

class HandoverSignInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    void SetUp() override {
        auto windows = std::make_unique<X11WindowSystem>();
        if (!windows->IsConnected()) {
            // Without a display neither the page windows nor the console's window system can work,
            // so the test is skipped before any app is built.
            GTEST_SKIP() << "no X11 display";
        }
        app_ = std::make_unique<CConsoleApp>(exit_, registry_, std::move(windows));
    }
    void TearDown() override { ModalRun::ClearQuit(); }

    ScratchFolder folder_;
    // Built from folder_, which is declared above it and so is constructed first; each test gets a
    // fresh registry file.
    Registry registry_{folder_.Path() / "registry.sqlite"};
    RecordingExit exit_;
    std::unique_ptr<CConsoleApp> app_;
};

TEST_F(HandoverSignInTest, TokenIsUsedAndTheSignInDialogIsNotShown) {
    const PageWindow page("Tandemio Console ActiveX:HANDED-OVER-TOKEN");
    ASSERT_TRUE(page.IsShown());
    Record<kSignInRecordSize> request{};
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"", 0}, "acct", {}, &request));
        c.PeerClosed();
    });
    app_->Client().SetServerOverride("127.0.0.1", relay.Port());
    bool signInShown = false;
    QTimer watch;
    // Polls every 5 ms while the loop runs modally. The OR keeps a single sighting of a CSignInDlg
    // as the active modal widget, even if it closes again before the next tick.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        signInShown =
            signInShown || qobject_cast<CSignInDlg*>(QApplication::activeModalWidget()) != nullptr;
    });
    watch.start(5);
    EXPECT_TRUE(app_->RunSignInLoop());
    EXPECT_FALSE(signInShown);
    EXPECT_EQ(RecordCode(request), MSG_SIGN_IN_TOKEN);
    // The text after the colon in the page's title is the token: it is sent in a MSG_SIGN_IN_TOKEN
    // record and becomes the supporter ID.
    EXPECT_EQ(ParseSignInToken(request, TestCodePage()).accessToken, "HANDED-OVER-TOKEN");
    EXPECT_EQ(app_->Client().GetSupporterId(), "HANDED-OVER-TOKEN");
    app_->Client().Close();
    relay.Join();
}

TEST_F(HandoverSignInTest, UriTokenWinsOverAHandoverWindowWhichIsLeftAlone) {
    const std::string title = "Tandemio Console ActiveX:WINDOW-TOKEN";
    const PageWindow page(title);
    ASSERT_TRUE(page.IsShown());
    Record<kSignInRecordSize> request{};
    ScriptedRelay relay([&](Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"", 0}, "acct", {}, &request));
        c.PeerClosed();
    });
    app_->Client().SetServerOverride("127.0.0.1", relay.Port());
    // A token given here before the loop starts is preferred to the one in the window title, and
    // the window is not adopted: handoverWindow stays 0.
    app_->HandOverToken("URI-TOKEN");
    EXPECT_TRUE(app_->RunSignInLoop());
    EXPECT_EQ(ParseSignInToken(request, TestCodePage()).accessToken, "URI-TOKEN");
    EXPECT_EQ(app_->handoverWindow, 0U);

    // A fresh listing of the server's top-level windows shows the page's window still there, under
    // the same handle and title.
    X11WindowSystem windows;
    bool untouched = false;
    for (const auto& window : windows.TopLevelWindows()) {
        untouched = untouched || (window.handle == page.Window() && window.title == title);
    }
    EXPECT_TRUE(untouched) << "the page's window was retitled or closed";
    app_->Client().Close();
    relay.Join();
}

TEST_F(HandoverSignInTest, FailedHandoverAttemptShowsItsMessageThenEndsTheProcess) {
    const PageWindow page("https://service.example/console?x=1&access=BADTOKEN");
    ASSERT_TRUE(page.IsShown());
    ScriptedRelay relay([](Connection& c) {
        Record<kCodeRecordSize> hello{};
        ASSERT_TRUE(c.Receive(hello));
        // Accepts the hello, then answers the sign-in request with MSG_NOTICE_1 instead of an
        // acceptance, so the attempt made with the token from the URL-like title fails.
        ASSERT_TRUE(c.Send(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO_OK)));
        Record<kSignInRecordSize> request{};
        ASSERT_TRUE(c.Receive(request));
        ASSERT_TRUE(c.Send(BuildCodeRecord<kSignInRecordSize>(MSG_NOTICE_1)));
        c.PeerClosed();
    });
    app_->Client().SetServerOverride("127.0.0.1", relay.Port());
    // Clicks Ok on exactly one message box. The loop then returns false, and the process ends with
    // status 0 after the failure message, loaded through a 255-character buffer, is shown.
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    EXPECT_FALSE(app_->RunSignInLoop());
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(IDS_SIGN_IN_FAILED, 255));
    relay.Join();
}

}  // namespace
