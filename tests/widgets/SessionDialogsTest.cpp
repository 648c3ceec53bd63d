// The session and access-code dialogs, built from their templates in the
// resource library and driven with Qt Test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "RunAfter.h"
#include "TestResources.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "support/TestCodePage.h"
#include "support/TextPaintRecorder.h"
#include "support/TypeText.h"
#include "widgets/AccessCodeDialog.h"
#include "widgets/CodePageInput.h"
#include "widgets/CreateSessionDialog.h"

namespace {

// Each test first calls ModalRun::ClearQuit and then loads the built resource library. ASSERT_TRUE
// stops the test if loading fails, because every dialog is built from a template in that library.
class SessionDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModalRun::ClearQuit();
        ASSERT_TRUE(LoadBuiltResources());
    }
};

}  // namespace

// The dialog classes find their controls by id, so a template without a control of that id would
// leave FindControl returning nullptr. OK and Cancel of the access-code dialog come from a
// QDialogButtonBox, so they are found through the box's standard buttons rather than by id.
TEST_F(SessionDialogsTest, TemplatesHoldTheControlsTheDialogsUse) {
    const auto createSession = DialogTemplate::Create(IDD_CREATE_SESSION);
    ASSERT_NE(createSession, nullptr);
    EXPECT_NE(FindControl<QLineEdit>(createSession.get(), CreateSessionDialog::kEditSessionName),
              nullptr);
    EXPECT_NE(FindControl<QPushButton>(createSession.get(), CreateSessionDialog::kButtonConfirm),
              nullptr);
    EXPECT_NE(FindControl<QPushButton>(createSession.get(), CreateSessionDialog::kButtonCancel),
              nullptr);

    const auto accessCode = DialogTemplate::Create(IDD_ACCESS_CODE);
    ASSERT_NE(accessCode, nullptr);
    const auto* buttons = accessCode->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_NE(FindControl<QPushButton>(accessCode.get(), AccessCodeDialog::kCopyButton), nullptr);
}

// Copy, clicked in the shown dialog, puts the code as shown on the
// clipboard, replacing what was there; the dialog stays open.
TEST_F(SessionDialogsTest, AccessCodeCopyPutsTheCodeOnTheClipboard) {
    // The integer case is the int32 minimum, whose decimal text has exactly 11 characters. The
    // string case has 16 characters, and only its first 11, "K7Q-2MX9-PL", are expected, which is
    // the code as the dialog shows it.
    const struct {
        std::function<void(AccessCodeDialog&)> set;
        QString expected;
    } cases[] = {
        {[](AccessCodeDialog& dialog) { dialog.SetCode(-2147483647 - 1); },
         QStringLiteral("-2147483648")},
        {[](AccessCodeDialog& dialog) { dialog.SetCode(std::string_view("K7Q-2MX9-PL4TAIL")); },
         QStringLiteral("K7Q-2MX9-PL")},
    };
    for (const auto& c : cases) {
        // Seeding the clipboard with other text means a Copy that did nothing fails the
        // comparison, instead of passing on text left over from the previous case.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        AccessCodeDialog dialog;
        ASSERT_TRUE(dialog.TemplateLoaded());
        c.set(dialog);
        bool openAfterCopy = false;
        // RunModal blocks in its own event loop, so the click must come from a timer that fires
        // inside that loop. openAfterCopy is read right after the click and before accept() ends
        // the run.
        RunAfter(0, &dialog, [&] {
            QTest::mouseClick(FindControl<QPushButton>(&dialog, AccessCodeDialog::kCopyButton),
                              Qt::LeftButton);
            openAfterCopy = dialog.isVisible();
            dialog.accept();
        });
        // If the action never closes the dialog, done(99) ends the run with 99, so EXPECT_EQ fails
        // instead of the test hanging. The timer is a child of the dialog, so it is destroyed with
        // the dialog at the end of the iteration and cannot fire into a later case.
        RunAfter(5000, &dialog, [&] { dialog.done(99); });  // safety net
        EXPECT_EQ(dialog.RunModal(), QDialog::Accepted);
        EXPECT_TRUE(openAfterCopy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
    }
}

// Only the two confirming closes, the button and Enter, keep the typed text. Cancel, Escape and
// the close box all reject, and GetSessionText then stays empty even though "abc" was typed.
TEST_F(SessionDialogsTest, CreateSessionTakesTheNameOnlyOnConfirm) {
    struct Case {
        const char* what;
        const char* typed;
        std::function<void(CreateSessionDialog&)> close;
        int result;
        std::string sessionText;
    };
    // click(id) builds a closer that left-clicks the button with control id `id`.
    const auto click = [](int id) {
        return [id](CreateSessionDialog& dialog) {
            QTest::mouseClick(FindControl<QPushButton>(&dialog, id), Qt::LeftButton);
        };
    };
    const Case cases[] = {
        {"confirm", "Support 4", click(CreateSessionDialog::kButtonConfirm), QDialog::Accepted,
         "Support 4"},
        {"confirm empty", "", click(CreateSessionDialog::kButtonConfirm), QDialog::Accepted, ""},
        {"Enter confirms", "Ünïcode",
         [](CreateSessionDialog& dialog) {
             QTest::keyClick(FindControl<QLineEdit>(&dialog, CreateSessionDialog::kEditSessionName),
                             Qt::Key_Return);
         },
         QDialog::Accepted, "Ünïcode"},
        {"cancel button", "abc", click(CreateSessionDialog::kButtonCancel), QDialog::Rejected, ""},
        {"Escape", "abc",
         [](CreateSessionDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
         QDialog::Rejected, ""},
        {"close box", "abc", [](CreateSessionDialog& dialog) { dialog.close(); }, QDialog::Rejected,
         ""},
    };
    for (const Case& c : cases) {
        CreateSessionDialog dialog(TestCodePage());
        ASSERT_TRUE(dialog.TemplateLoaded());
        auto* edit = FindControl<QLineEdit>(&dialog, CreateSessionDialog::kEditSessionName);
        QString startText = QStringLiteral("unset");
        // startText begins as "unset", so checking that it is empty proves two things: the timer
        // ran, and the edit was empty when the dialog was shown.
        RunAfter(0, &dialog, [&] {
            startText = edit->text();
            TypeText(edit, QString::fromUtf8(c.typed));
            c.close(dialog);
        });
        RunAfter(5000, &dialog, [&] { dialog.done(99); });  // safety net
        EXPECT_EQ(dialog.RunModal(), c.result) << c.what;
        EXPECT_EQ(startText, QString()) << c.what;
        EXPECT_EQ(dialog.GetSessionText(), c.sessionText) << c.what;
    }
}

// Typing 12 Ä keeps only 11, so the limit counts characters. TestCodePage is expected to lack Ω,
// so Ω is refused while the x is still accepted. hideText runs first so that a tooltip left from
// the earlier typing cannot satisfy the wait, which polls for up to 2000 ms.
TEST_F(SessionDialogsTest, TheNameTakesElevenCodePageCharactersAndRefusesOthers) {
    CreateSessionDialog dialog(TestCodePage());
    auto* edit = FindControl<QLineEdit>(&dialog, CreateSessionDialog::kEditSessionName);
    dialog.show();
    TypeText(edit, QStringLiteral("ÄÄÄÄÄÄÄÄÄÄÄÄ"));
    EXPECT_EQ(edit->text(), QStringLiteral("ÄÄÄÄÄÄÄÄÄÄÄ"));
    edit->clear();
    QToolTip::hideText();
    TypeText(edit, QStringLiteral("Ωx"));
    EXPECT_EQ(edit->text(), QStringLiteral("x"));
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), CodePageInput::RefusalNote(QStringLiteral("Ω")));
}

// OK is the only close that yields Accepted; Cancel, Escape and the close box all yield Rejected.
TEST_F(SessionDialogsTest, AccessCodeClosesWithEitherButtonAndEscape) {
    const struct {
        const char* what;
        std::function<void(AccessCodeDialog&)> close;
        int result;
    } cases[] = {
        {"OK",
         [](AccessCodeDialog& dialog) {
             QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                               Qt::LeftButton);
         },
         QDialog::Accepted},
        {"Cancel",
         [](AccessCodeDialog& dialog) {
             QTest::mouseClick(
                 dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                 Qt::LeftButton);
         },
         QDialog::Rejected},
        {"Escape", [](AccessCodeDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
         QDialog::Rejected},
        {"close box", [](AccessCodeDialog& dialog) { dialog.close(); }, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        AccessCodeDialog dialog;
        ASSERT_TRUE(dialog.TemplateLoaded());
        dialog.SetCode(123456);
        RunAfter(0, &dialog, [&] { c.close(dialog); });
        RunAfter(5000, &dialog, [&] { dialog.done(99); });  // safety net
        EXPECT_EQ(dialog.RunModal(), c.result) << c.what;
    }
}

// Every case starts from "stale", so a SetCode that left the old text behind would show. The limit
// counts characters, not bytes. "ABCDEFGHIJ\xC3\xA9" is 12 bytes but 11 characters, so it is kept
// whole. The string_view with a NUL at offset 3 shows only "123".
TEST_F(SessionDialogsTest, SetCodeKeepsAtMostElevenCharacters) {
    const struct {
        std::function<void(AccessCodeDialog&)> set;
        const char* shown;
    } cases[] = {
        {[](AccessCodeDialog& d) { d.SetCode(0); }, "0"},
        {[](AccessCodeDialog& d) { d.SetCode(-42); }, "-42"},
        {[](AccessCodeDialog& d) { d.SetCode(std::numeric_limits<std::int32_t>::min()); },
         "-2147483648"},
        {[](AccessCodeDialog& d) { d.SetCode(std::numeric_limits<std::int32_t>::max()); },
         "2147483647"},
        {[](AccessCodeDialog& d) { d.SetCode("ABCDEFGHIJK"); }, "ABCDEFGHIJK"},   // 11: whole
        {[](AccessCodeDialog& d) { d.SetCode("ABCDEFGHIJKL"); }, "ABCDEFGHIJK"},  // 12: cut
        {[](AccessCodeDialog& d) { d.SetCode(std::string_view("123\0 456", 8)); }, "123"},
        {[](AccessCodeDialog& d) { d.SetCode("ABCDEFGHIJ\xC3\xA9"); }, "ABCDEFGHIJé"},
        {[](AccessCodeDialog& d) { d.SetCode("ÄÄÄÄÄÄÄÄÄÄÄÄ"); }, "ÄÄÄÄÄÄÄÄÄÄÄ"},  // 12: cut
        {[](AccessCodeDialog& d) { d.SetCode(""); }, ""},
    };
    for (const auto& c : cases) {
        AccessCodeDialog dialog;
        dialog.SetCode("stale");
        c.set(dialog);
        EXPECT_EQ(dialog.CodeText(), QString::fromUtf8(c.shown));
    }
}

// check shows the dialog and renders it twice. Each time it expects exactly one draw of the text.
// The top of the character cell is found as baseline y minus ascent, and the cell height may
// differ from the expected value by 1 pixel.
TEST_F(SessionDialogsTest, CaptionsAndCodesArePaintedInBoldVerdanaAtTheirPlaces) {
    // Each painted text: bold "Verdana" whose character cell (ascent plus
    // descent) is `cell` pixels high, its top left at (x, y) of the dialog,
    // the same at every repaint.
    struct Expected {
        QString text;
        int x;
        int y;
        int cell;
    };
    const auto check = [](QWidget& dialog, const Expected& expected) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        for (int paint = 0; paint < 2; ++paint) {
            TextPaintRecorder recorder(dialog.size());
            dialog.render(&recorder);
            const auto found = recorder.Find(expected.text);
            ASSERT_EQ(found.size(), 1U) << expected.text.toStdString();
            const QFont& font = found[0].font;
            const QFontMetrics metrics(font);
            EXPECT_EQ(font.family(), QStringLiteral("Verdana")) << expected.text.toStdString();
            EXPECT_EQ(font.weight(), QFont::Bold) << expected.text.toStdString();
            EXPECT_NEAR(metrics.height(), expected.cell, 1) << expected.text.toStdString();
            EXPECT_EQ(found[0].baseline.x(), expected.x) << expected.text.toStdString();
            EXPECT_EQ(found[0].baseline.y() - metrics.ascent(), expected.y)
                << expected.text.toStdString();
        }
        dialog.hide();
    };
    CreateSessionDialog createSession(TestCodePage());
    check(createSession, {QStringLiteral("Create Session"), 12, 46, 20});
    // Each code goes through the string_view overload, even the numeric ones. The codes are plain
    // ASCII, so fromLatin1 gives the same characters. The caption is checked again for every code.
    for (const char* code : {"0", "-42", "ABCDEFGHIJK", "-2147483648"}) {
        AccessCodeDialog accessCode;
        accessCode.SetCode(std::string_view(code));
        check(accessCode, {QStringLiteral("Create Access Code"), 12, 46, 20});
        check(accessCode, {QString::fromLatin1(code), 160, 106, 15});
    }
}

// After Unload, both dialogs report no template, RunModal returns -1 without showing them, and no
// session text is set. Reloading at the end restores the library for the tests that run after this
// one.
TEST_F(SessionDialogsTest, WithoutTheirTemplatesTheDialogsAreNotShown) {
    Resources().Unload();
    CreateSessionDialog createSession(TestCodePage());
    AccessCodeDialog accessCode;
    EXPECT_FALSE(createSession.TemplateLoaded());
    EXPECT_FALSE(accessCode.TemplateLoaded());
    EXPECT_EQ(createSession.RunModal(), -1);
    EXPECT_EQ(accessCode.RunModal(), -1);
    EXPECT_FALSE(createSession.isVisible());
    EXPECT_EQ(createSession.GetSessionText(), std::string());
    ASSERT_TRUE(LoadBuiltResources());
}
