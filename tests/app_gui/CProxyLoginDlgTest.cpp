// The proxy prompt on its own, built from its template in the resource
// library: what it shows, where the typing starts, and what each way out
// answers. Runs without the namespaces and proxies of ProxyLoginTest.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "app/CProxyLoginDlg.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/ModalRun.h"
#include "support/ModalDriver.h"
#include "support/TypeText.h"

namespace {

// The resource library is loaded once for the suite. After each test, any quit request is cleared,
// since the Escape test posts one from inside a modal run.
class CProxyLoginDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // CONSOLE_BIN_DIR names the folder that holds the resource library. When it is unset, the
        // current directory is used.
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    void TearDown() override { ModalRun::ClearQuit(); }

    // Returns whatever FindControl gives for this type and resource id. The tests dereference the
    // result at once.
    template <typename T>
    static T* Control(CProxyLoginDlg& dialog, int id) {
        return FindControl<T>(&dialog, id);
    }
};

TEST_F(CProxyLoginDlgTest, NamesTheProxyOffersTheLastUserAndAnswersWhatWasTyped) {
    // The true flag selects the "did not accept … enter them again" wording, while the false flag
    // in the next test gives the first-ask wording. The IPv6 host is put in brackets before its
    // port.
    CProxyLoginDlg dialog({"fd10::2", 3128, "alice", true});
    ASSERT_TRUE(dialog.IsValid());
    EXPECT_EQ(Control<QLabel>(dialog, CProxyLoginDlg::kQuestion)->text(),
              QStringLiteral("The proxy server [fd10::2]:3128 did not accept the user name and "
                             "password. Please enter them again."));
    EXPECT_EQ(Control<QLineEdit>(dialog, CProxyLoginDlg::kUserNameBox)->text(), u"alice");
    EXPECT_EQ(Control<QLineEdit>(dialog, CProxyLoginDlg::kPasswordBox)->echoMode(),
              QLineEdit::Password);
    EXPECT_EQ(Control<QCheckBox>(dialog, CProxyLoginDlg::kRememberBox)->text(), u"Remember");

    // The user name is offered: typing starts in the password box.
    OnNextModal<CProxyLoginDlg>([](CProxyLoginDlg& shown) {
        // This runs inside the modal loop that Ask() starts, so the dialog is already shown.
        auto* password = Control<QLineEdit>(shown, CProxyLoginDlg::kPasswordBox);
        // qWaitFor spins the event loop until the password box has focus. That proves a filled-in
        // user name sends the first focus past its box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == password; }));
        // A non-ASCII letter and a colon are typed so the encoding of the answer is checked.
        // Return then confirms the dialog.
        TypeText(password, QStringLiteral("pä:ss"));
        QTest::keyClick(password, Qt::Key_Return);
    });
    // Ask blocks until the callback's Return ends the modal run. A value means the dialog was
    // confirmed.
    const auto answer = dialog.Ask();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->credentials.userName, "alice");
    EXPECT_EQ(answer->credentials.password, "p\xC3\xA4:ss");  // UTF-8
    // Remember was never ticked, so the answer reports false.
    EXPECT_FALSE(answer->remember);
    // After Ask returns, the password box is already empty, so the typed password does not stay in
    // the dialog's widgets.
    EXPECT_TRUE(Control<QLineEdit>(dialog, CProxyLoginDlg::kPasswordBox)->text().isEmpty());
}

// Two ways out that must both give no answer: Escape after typing, and a quit request posted while
// the dialog is shown.
TEST_F(CProxyLoginDlgTest, EscapeAndAQuitRequestAnswerNothing) {
    {
        // An empty last user with a false flag gives the first-ask question, shows the IPv4 host
        // without brackets, and starts focus in the user name box.
        CProxyLoginDlg dialog({"10.0.0.5", 8080, "", false});
        EXPECT_EQ(Control<QLabel>(dialog, CProxyLoginDlg::kQuestion)->text(),
                  QStringLiteral("The proxy server 10.0.0.5:8080 asks for a user name and "
                                 "password."));
        OnNextModal<CProxyLoginDlg>([](CProxyLoginDlg& shown) {
            auto* user = Control<QLineEdit>(shown, CProxyLoginDlg::kUserNameBox);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == user; }));
            TypeText(user, QStringLiteral("bob"));
            // Escape drops the typed name, and Ask gives nullopt rather than a partial answer.
            QTest::keyClick(user, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.Ask(), std::nullopt);
    }
    {
        CProxyLoginDlg dialog({"10.0.0.5", 8080, "", false});
        // PostQuit ends the modal run from inside, with no key at all. TearDown clears the request
        // afterwards.
        OnNextModal<CProxyLoginDlg>([](CProxyLoginDlg&) { ModalRun::PostQuit(); });
        EXPECT_EQ(dialog.Ask(), std::nullopt);
    }
}

}  // namespace
