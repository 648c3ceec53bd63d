/*
 * Tests the sign-in dialog against a registry kept in a scratch SQLite file: how saved credentials
 * fill the boxes, where focus starts, how labels and mnemonics are wired, and what confirming,
 * refusing and Escape each do. The fixture reads the saved values straight from that registry, the
 * ID as raw bytes and the password through PasswordCipher. This lets a test show that the dialog
 * itself writes nothing when it is confirmed. Each test builds a fresh dialog over registry_,
 * exit_ and TestCodePage(). Tests that check id_ and password_ call SetTargets before confirming.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <fstream>
#include <set>

#include "app/CSignInDlg.h"
#include "app/PasswordCipher.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"
#include "support/TypeText.h"
#include "widgets/CodePageInput.h"

namespace {

class CSignInDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }

    // The saved values, as the registry holds them now: the ID's bytes, and
    // the bytes the password deciphers to.
    std::optional<std::string> SavedId() {
        RegistryKey key;
        if (registry_.OpenKey(HKEY_LOCAL_MACHINE, SavedCredentials::kWriteKey, REGISTRY_READ,
                              key) != REGISTRY_OK) {
            return std::nullopt;
        }
        std::array<char, 64> buffer{};
        // size goes in as the room in the buffer, one byte held back, and comes back as the number
        // of bytes read. The string takes exactly that many bytes, so a stored zero byte is kept.
        std::uint32_t size = buffer.size() - 1;
        if (key.QueryValue(SavedCredentials::kIdValue, nullptr, buffer.data(), &size) !=
            REGISTRY_OK) {
            return std::nullopt;
        }
        return std::string(buffer.data(), size);
    }
    std::optional<std::string> SavedPassword() {
        RegistryKey key;
        if (registry_.OpenKey(HKEY_LOCAL_MACHINE, SavedCredentials::kWriteKey, REGISTRY_READ,
                              key) != REGISTRY_OK) {
            return std::nullopt;
        }
        // Saved is a fixed-size array that is expected to come back full at 16 bytes. The
        // deciphered text is built from data(), so it ends at its first zero byte.
        PasswordCipher::Saved saved{};
        std::uint32_t size = saved.size();
        if (key.QueryValue(SavedCredentials::kPasswordValue, nullptr, saved.data(), &size) !=
            REGISTRY_OK) {
            return std::nullopt;
        }
        EXPECT_EQ(size, 16U);
        return std::string(PasswordCipher::DecryptSavedPassword(saved).data());
    }
    void Save(const std::string& id, const std::string& password) {
        // Stores both values with both save flags set, through the same SavedCredentials class the
        // dialog reads from.
        SavedCredentials(registry_, TestCodePage()).Save(id, true, password, true);
    }

    static QLineEdit* Box(CSignInDlg& dialog, int id) {
        return FindControl<QLineEdit>(&dialog, id);
    }
    static QCheckBox* Check(CSignInDlg& dialog, int id) {
        return FindControl<QCheckBox>(&dialog, id);
    }
    // Clicks the sign-in button, which runs the dialog's confirm path the way a user's click
    // would.
    static void Click(CSignInDlg& dialog) {
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                          Qt::LeftButton);
    }

    ScratchFolder folder_;
    // Declared after folder_, so the scratch folder exists before the registry file is opened
    // inside it; members are initialised in declaration order.
    Registry registry_{folder_.Path() / "registry.sqlite"};
    // Records the exit status the dialog asks for instead of ending the test process. The Escape
    // test expects status 0 here.
    RecordingExit exit_;
    // id_ and password_ are the targets SetTargets points the dialog at. They stay empty unless a
    // confirm succeeds.
    std::string id_;
    std::string password_;
};

TEST_F(CSignInDlgTest, FirstRunShowsEmptyBoxesAndResetsTheSavedValues) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    ASSERT_TRUE(dialog.IsValid());
    EXPECT_EQ(Box(dialog, CSignInDlg::kIdBox)->text(), QString());
    EXPECT_EQ(Box(dialog, CSignInDlg::kPasswordBox)->text(), QString());
    EXPECT_FALSE(Check(dialog, CSignInDlg::kSaveIdBox)->isChecked());
    EXPECT_FALSE(Check(dialog, CSignInDlg::kSavePasswordBox)->isChecked());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tandemio Console"));
    // Building the dialog over an empty registry already writes the ID value as a one-byte string,
    // but creates no password value.
    EXPECT_EQ(SavedId(), std::string(1, '\0'));  // a one-byte empty string
    EXPECT_EQ(SavedPassword(), std::nullopt);
}

TEST_F(CSignInDlgTest, SavedIdFillsTheBoxAndFocusStartsInThePasswordBox) {
    SavedCredentials(registry_, TestCodePage()).Save("alice", true, "", false);
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    EXPECT_EQ(Box(dialog, CSignInDlg::kIdBox)->text(), QStringLiteral("alice"));
    EXPECT_TRUE(Check(dialog, CSignInDlg::kSaveIdBox)->isChecked());
    EXPECT_FALSE(Check(dialog, CSignInDlg::kSavePasswordBox)->isChecked());
    // Focus is checked only after the dialog is shown and active. With an ID filled in, the first
    // focus goes past that box to the password box.
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::focusWidget() == Box(dialog, CSignInDlg::kPasswordBox); }));
}

// The labels are real labels tied to their boxes: a screen reader names each
// box by its label, and the label's mnemonic, pressed in the shown dialog,
// puts the focus into its box.
TEST_F(CSignInDlgTest, EachBoxIsLabelledAndItsLabelsMnemonicFocusesIt) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Each case pairs a box with its label text, ampersand removed, and the Alt key that should
    // move focus to that box.
    const struct {
        int box;
        QString label;
        Qt::Key key;
    } cases[] = {{CSignInDlg::kIdBox, QStringLiteral("ID :"), Qt::Key_I},
                 {CSignInDlg::kPasswordBox, QStringLiteral("Password :"), Qt::Key_P}};
    for (const auto& c : cases) {
        QLineEdit* box = Box(dialog, c.box);
        QLabel* label = nullptr;
        // The label is the one whose buddy is this box. If several labels have that buddy, the
        // last one found is used.
        for (auto* candidate : dialog.findChildren<QLabel*>()) {
            if (candidate->buddy() == box) {
                label = candidate;
            }
        }
        ASSERT_NE(label, nullptr) << c.box;
        // The ampersand that marks the mnemonic is removed before comparing, because the
        // accessible name is checked against the same text without it.
        EXPECT_EQ(QString(label->text()).remove(u'&'), c.label);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.label);
        // Both ways: the box's label, and what the label labels.
        const auto labels = accessible->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << c.box;
        EXPECT_EQ(labels[0].first->object(), label);
        const auto labelled =
            QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled);
        ASSERT_EQ(labelled.size(), 1) << c.box;
        EXPECT_EQ(labelled[0].first->object(), box);

        // From the other box, the mnemonic.
        QLineEdit* other = Box(
            dialog, c.box == CSignInDlg::kIdBox ? CSignInDlg::kPasswordBox : CSignInDlg::kIdBox);
        // Focus starts in the other box, so a later move into this box can only come from the
        // mnemonic.
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == other; }));
        QTest::keyClick(other, c.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), box) << c.box;
        // If Alt+key had been taken as typing, its letter would show up in the other box.
        EXPECT_TRUE(other->text().isEmpty()) << "the key went to no box";
    }
    // Every button has its own mnemonic too.
    std::set<QChar> letters;
    // Every button's text must contain an ampersand, and the letter after it must differ from
    // every other button's, ignoring case.
    for (auto* button : dialog.findChildren<QAbstractButton*>()) {
        const qsizetype amp = button->text().indexOf(u'&');
        ASSERT_GE(amp, 0) << button->text().toStdString();
        EXPECT_TRUE(letters.insert(button->text()[amp + 1].toLower()).second)
            << button->text().toStdString();
    }
    EXPECT_EQ(letters.count(u'i') + letters.count(u'p'), 0U);
}

// The sign-in window shows without the web engine or Qt Quick in the
// process: loading them cost much of the start-up, and only the console's
// web page needs them (each test runs in a process of its own).
TEST_F(CSignInDlgTest, ShowsWithoutLoadingTheWebEngine) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // /proc/self/maps lists each file mapped into the process, so a library name on any line means
    // that library was loaded. This check needs Linux.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::set<std::string> loaded;
    while (std::getline(maps, line)) {
        for (const char* library : {"libQt6WebEngineCore", "libQt6Quick", "libQt6Qml"}) {
            if (line.find(library) != std::string::npos) {
                loaded.insert(library);
            }
        }
    }
    EXPECT_EQ(loaded, std::set<std::string>{});
}

TEST_F(CSignInDlgTest, ConfirmingFillsTheTargetsAndLeavesTheSavingToTheSignIn) {
    Save("alice", "old");
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.SetTargets(&id_, &password_);
    EXPECT_EQ(Box(dialog, CSignInDlg::kPasswordBox)->text(), QStringLiteral("old"));
    // The saved password is replaced and save-ID is unticked, while the save-password flag stays
    // ticked as loaded.
    Box(dialog, CSignInDlg::kPasswordBox)->clear();
    QTest::keyClicks(Box(dialog, CSignInDlg::kPasswordBox), QStringLiteral("n3w-secret"));
    Check(dialog, CSignInDlg::kSaveIdBox)->setChecked(false);
    // No answers are queued, because confirming with both boxes filled must show no message box at
    // all.
    ScopedMessageBoxAnswers answers;
    Click(dialog);
    EXPECT_TRUE(answers.Shown().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(id_, "alice");
    EXPECT_EQ(password_, "n3w-secret");
    // Nothing is written before the relay has accepted the credentials.
    EXPECT_EQ(SavedId(), "alice");
    EXPECT_EQ(SavedPassword(), "old");
    EXPECT_EQ(dialog.ToSave().id, "alice");
    EXPECT_FALSE(dialog.ToSave().saveId);
    EXPECT_EQ(dialog.ToSave().password, "n3w-secret");
    EXPECT_TRUE(dialog.ToSave().savePassword);
}

TEST_F(CSignInDlgTest, EmptyPasswordWarnsClearsAndMovesFocusToTheId) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.SetTargets(&id_, &password_);
    dialog.show();
    QTest::keyClicks(Box(dialog, CSignInDlg::kIdBox), QStringLiteral("bob"));
    Check(dialog, CSignInDlg::kSaveIdBox)->setChecked(true);
    // One OK is queued for the warning that an empty password brings.
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    Click(dialog);
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(),
              Resources().LoadString(IDS_EMPTY_PASSWORD, 255));
    EXPECT_EQ(answers.Shown()[0].caption, QStringLiteral("Tandemio Console"));
    EXPECT_EQ(answers.Shown()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(SavedId(), std::string(1, '\0'));  // nothing saved for a refused attempt
    EXPECT_TRUE(id_.empty());
    EXPECT_FALSE(dialog.result() == QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    // After the warning the dialog stays open and unaccepted, with focus in the ID box.
    EXPECT_EQ(dialog.focusWidget(), Box(dialog, CSignInDlg::kIdBox));
}

TEST_F(CSignInDlgTest, EmptyIdWarnsSavesNothingAndClearsThePassword) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.show();
    QTest::keyClicks(Box(dialog, CSignInDlg::kPasswordBox), QStringLiteral("pw"));
    Check(dialog, CSignInDlg::kSavePasswordBox)->setChecked(true);
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    Click(dialog);
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].text.toStdString(), Resources().LoadString(IDS_EMPTY_ID, 255));
    // An empty ID refuses the attempt: no password is saved even though its box was ticked.
    EXPECT_EQ(SavedPassword(), std::nullopt);
    EXPECT_EQ(Box(dialog, CSignInDlg::kPasswordBox)->text(), QString());
}

TEST_F(CSignInDlgTest, TemplateWithoutThePasswordBoxKeepsTheLoadedFlag) {
    // The template is loaded as text and edited, so the dialog is built without its save-password
    // check box.
    const auto document = Resources().LoadBytes(CONSOLE_RESOURCE_TEMPLATE, IDD_SIGN_IN);
    std::string text(document.begin(), document.end());
    // Drop the save-password box and its tab stop from the template.
    const auto start = text.find("<widget class=\"QCheckBox\" name=\"checkSavePassword_1328\">");
    ASSERT_NE(start, std::string::npos);
    // end falls just past the first closing widget tag after the check box's opening tag, which
    // holds as long as the check box has no nested widget.
    const auto end = text.find("</widget>", start) + std::string("</widget>").size();
    text.erase(start, end - start);
    // The tab-stop entry that names the removed box is taken out as well.
    const auto tabStop = text.find("<tabstop>checkSavePassword_1328</tabstop>");
    text.erase(tabStop, std::string("<tabstop>checkSavePassword_1328</tabstop>").size());
    const std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());

    Save("carol", "kept");
    // Two rounds are run: each time, the save-password flag loaded by Save must come out true,
    // with no check box to read it from.
    for (const char* typed : {"first", "second"}) {
        CSignInDlg dialog(registry_, exit_, TestCodePage(), bytes);
        ASSERT_TRUE(dialog.IsValid());
        EXPECT_EQ(FindControl<QCheckBox>(&dialog, CSignInDlg::kSavePasswordBox), nullptr);
        dialog.SetTargets(&id_, &password_);
        Box(dialog, CSignInDlg::kPasswordBox)->setText(QString::fromLatin1(typed));
        Click(dialog);
        EXPECT_EQ(password_, typed);
        EXPECT_EQ(dialog.ToSave().password, typed);
        EXPECT_TRUE(dialog.ToSave().savePassword);  // the loaded flag stays
    }
}

TEST_F(CSignInDlgTest, EscapeEndsTheProcessWithoutTouchingTheRegistry) {
    Save("dave", "pw");
    {
        CSignInDlg dialog(registry_, exit_, TestCodePage());
        dialog.SetTargets(&id_, &password_);
        // Inside the modal run the ID is changed and save-ID unticked before Escape, so any write
        // to the registry would show afterwards.
        OnNextModal<CSignInDlg>([](CSignInDlg& shown) {
            Box(shown, CSignInDlg::kIdBox)->setText(QStringLiteral("mallory"));
            Check(shown, CSignInDlg::kSaveIdBox)->setChecked(false);
            QTest::keyClick(&shown, Qt::Key_Escape);
        });
        ModalRun::Exec(dialog);
    }
    // Escape ends the process through exit_ with status 0. The saved values and the ID target stay
    // as they were.
    EXPECT_EQ(exit_.WaitForStatus(), 0);
    EXPECT_EQ(SavedId(), "dave");
    EXPECT_EQ(SavedPassword(), "pw");
    EXPECT_TRUE(id_.empty());
}

TEST_F(CSignInDlgTest, LongSavedIdReadsAsEmpty) {
    // An ID longer than the dialog reads is written straight into the registry. The dialog shows
    // an empty box and rewrites the value as the one-byte empty string.
    RegistryKey key;
    ASSERT_EQ(registry_.CreateKey(HKEY_LOCAL_MACHINE, SavedCredentials::kWriteKey, key),
              REGISTRY_OK);
    ASSERT_EQ(key.SetString(SavedCredentials::kIdValue, "fourteen-chars"), REGISTRY_OK);
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    EXPECT_EQ(Box(dialog, CSignInDlg::kIdBox)->text(), QString());
    EXPECT_EQ(SavedId(), std::string(1, '\0'));
}

TEST_F(CSignInDlgTest, CredentialsAreKeptAsCodePageBytes) {
    // Saving converts both strings to the test code page, one byte per character here, so the
    // registry holds code-page bytes rather than UTF-8. The dialog turns them back into the same
    // text.
    Save("Jürgen", "Müller€");
    EXPECT_EQ(SavedId(), "J\xFCrgen");
    EXPECT_EQ(SavedPassword(), "M\xFCller\x80");
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    EXPECT_EQ(Box(dialog, CSignInDlg::kIdBox)->text(), QStringLiteral("Jürgen"));
    EXPECT_EQ(Box(dialog, CSignInDlg::kPasswordBox)->text(), QStringLiteral("Müller€"));

    // Twelve characters of two UTF-8 bytes each fit the 13-byte ID value.
    Save("ÄÄÄÄÄÄÄÄÄÄÄÄ", "ÖÖÖÖÖÖÖÖÖÖÖÖ");
    CSignInDlg again(registry_, exit_, TestCodePage());
    EXPECT_EQ(Box(again, CSignInDlg::kIdBox)->text(), QStringLiteral("ÄÄÄÄÄÄÄÄÄÄÄÄ"));
    EXPECT_EQ(Box(again, CSignInDlg::kPasswordBox)->text(), QStringLiteral("ÖÖÖÖÖÖÖÖÖÖÖÖ"));
}

TEST_F(CSignInDlgTest, BoxesTakeTwelveCodePageCharactersAndRefuseOthersWithANote) {
    CSignInDlg dialog(registry_, exit_, TestCodePage());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // The same limits and refusal rules hold for the ID box and the password box.
    for (const int id : {CSignInDlg::kIdBox, CSignInDlg::kPasswordBox}) {
        QLineEdit* box = Box(dialog, id);
        box->setFocus();
        // Fourteen characters are typed but the box keeps twelve, counted in characters and not in
        // UTF-8 bytes.
        TypeText(box, QStringLiteral("ÄÄÄÄÄÄÄÄÄÄÄÄÄÄ"));
        EXPECT_EQ(box->text(), QStringLiteral("ÄÄÄÄÄÄÄÄÄÄÄÄ")) << id;
        box->clear();
        // Any earlier note is hidden, so the wait below sees the note that this refusal brings.
        QToolTip::hideText();
        // A character outside the code page is dropped, the characters around it are kept, and a
        // tooltip note appears.
        TypeText(box, QStringLiteral("aΩb"));
        EXPECT_EQ(box->text(), QStringLiteral("ab")) << id;
        EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000)) << id;
        // What is typed as the password is not shown in its note either.
        EXPECT_EQ(QToolTip::text(), id == CSignInDlg::kIdBox
                                        ? CodePageInput::RefusalNote(QStringLiteral("Ω"))
                                        : CodePageInput::HiddenRefusalNote())
            << id;
        EXPECT_EQ(QToolTip::text().contains(QStringLiteral("Ω")), id == CSignInDlg::kIdBox) << id;
    }
}

}  // namespace
