// The session and access-code dialogs, built from their templates in the
// resource library and driven with Qt Test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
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
#include "support/TypeText.h"
#include "widgets/AccessCodeDialog.h"
#include "widgets/CodePageInput.h"
#include "widgets/CreateSessionDialog.h"
#include "widgets/DialogCaption.h"

namespace {

class SessionDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModalRun::ClearQuit();
        ASSERT_TRUE(LoadBuiltResources());
    }
};

QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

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
}

TEST_F(SessionDialogsTest, CreateSessionTakesTheNameOnlyOnConfirm) {
    struct Case {
        const char* what;
        const char* typed;
        std::function<void(CreateSessionDialog&)> close;
        int result;
        std::string sessionText;
    };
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

TEST_F(SessionDialogsTest, TheCodeIsPaintedWholeAtItsPlace) {
    for (const char* code : {"0", "-42", "ABCDEFGHIJK", "-2147483648"}) {
        AccessCodeDialog withCode;
        withCode.SetCode(std::string_view(code));
        const QImage painted = Render(withCode);

        // The same dialog without a code, with the code drawn on top by hand.
        AccessCodeDialog withoutCode;
        QImage expected = Render(withoutCode);
        {
            QPainter painter(&expected);
            PaintDialogCaption(painter, QString::fromLatin1(code), QPoint(160, 106), 15);
        }
        EXPECT_NE(painted, Render(withoutCode)) << code;
        EXPECT_EQ(painted, expected) << code;
    }
}

TEST_F(SessionDialogsTest, CaptionsAreRepaintedInTheSamePlace) {
    CreateSessionDialog createSession(TestCodePage());
    AccessCodeDialog accessCode;
    const struct {
        QWidget* dialog;
        const char* caption;
    } cases[] = {{&createSession, "Create Session"}, {&accessCode, "Create Access Code"}};
    for (const auto& c : cases) {
        c.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.dialog));
        const QImage first = Render(*c.dialog);
        c.dialog->repaint();
        EXPECT_EQ(Render(*c.dialog), first) << c.caption;

        // The caption's pixels are the only ink in its band: the band drawn
        // over by hand again looks the same.
        const QRect band(0, 40, c.dialog->width(), 34);
        QImage redrawn = first;
        {
            QPainter painter(&redrawn);
            painter.fillRect(band, first.pixelColor(band.topLeft()));
            PaintDialogCaption(painter, QString::fromLatin1(c.caption), QPoint(12, 46), 20);
        }
        EXPECT_EQ(redrawn.copy(band), first.copy(band)) << c.caption;
        c.dialog->hide();
    }
}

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
