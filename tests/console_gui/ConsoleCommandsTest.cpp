/*
 * Exercises the console dialog CConsoleDlg through ConsoleFixture, which supplies a session client
 * signed in to a scripted relay, the session list, and helpers to add entries, set their status
 * and read back the requests the console sent. Some tests call the dialog's handlers directly
 * (OnCreate, OnSave, OnDelete, selection and row clicks). Others send real keys and mouse clicks
 * to the shown window. Message boxes are answered from scripted lists or by modal handlers.
 * RequestsSoFar is also called on its own to drop what earlier steps sent, which the later checks
 * for an empty request list rely on.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <map>
#include <set>

#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/CreateSessionDialog.h"

namespace {

// Finds a console control by its ControlId number.
template <typename T>
T* Control(CConsoleDlg& console, int id) {
    return FindControl<T>(&console, id);
}

class ConsoleCommandsTest : public ConsoleFixture {
protected:
    // A click on a row as the list reports it: the selection changes when
    // the button goes down, the click follows when it comes up.
    void Select(int row) {
        // The order copies the list's own: the selection changes first, then the click arrives.
        console_->OnSelectionChange(row);
        console_->OnRowClick(row);
    }
};

// In mode 0 the first column is the access code. Its width is kept for the comparison with the
// named-session column.
TEST_F(ConsoleCommandsTest, ColumnsFollowTheSessionMode) {
    Start(0);
    EXPECT_EQ(List().model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              Resources().LoadString(IDS_COLUMN_ACCESS_CODE, 20));
    const int accessCodeWidth = List().columnWidth(0);
    // The fixture's session is torn down in this order: the dialog, then the client, then the
    // relay thread.
    console_.reset();
    client_.Close();
    relay_->Join();

    CSessionClient named(exit_);
    CSessionList list;
    ScriptedRelay relay([](ScriptedRelay::Connection& c) {
        // The sign-in reply carries 3 instead of 0 in the same field. With it, the first column
        // shows session names.
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"sup", 3}, "x"));
        c.PeerClosed();
    });
    named.SetServerOverride("127.0.0.1", relay.Port());
    // Connect, CheckVersion and SignIn must run in this order, and each must succeed.
    ASSERT_TRUE(named.Connect() && named.CheckVersion() && named.SignIn());
    CConsoleDlg console;
    console.AttachSession(named, list);
    EXPECT_EQ(console.List().model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              Resources().LoadString(IDS_COLUMN_SESSION_NAME, 20));
    EXPECT_GE(console.List().columnWidth(0), 75);
    EXPECT_GE(console.List().columnWidth(0), accessCodeWidth);
    named.Close();
}

TEST_F(ConsoleCommandsTest, CreateAsksForACodeOrForANamedSession) {
    // In mode 0, Create asks for a code at once, with no dialog.
    Start(0);
    console_->OnCreate();
    EXPECT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_NEW_CODE});
    console_.reset();
    client_.Close();
    relay_->Join();
}

TEST_F(ConsoleCommandsTest, CreateInNamedModeSendsTheNameOnlyAfterOk) {
    // In mode 1, Create opens a dialog. The first dialog is rejected and sends nothing. The second
    // sends the typed name once Ok is clicked.
    Start(1);
    OnNextModal<CreateSessionDialog>([](CreateSessionDialog& dialog) { dialog.reject(); });
    console_->OnCreate();
    OnNextModal<CreateSessionDialog>([](CreateSessionDialog& dialog) {
        auto* edit = FindControl<QLineEdit>(&dialog, CreateSessionDialog::kEditSessionName);
        QTest::keyClicks(edit, QStringLiteral("Smith"));
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CreateSessionDialog::kButtonConfirm),
                          Qt::LeftButton);
    });
    console_->OnCreate();
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_NEW_NAMED_SESSION});
    EXPECT_EQ(sent[0].name, "Smith");
}

TEST_F(ConsoleCommandsTest, AfterNewSessionNoRowIsCurrentAndSaveClaimsNothing) {
    Start();
    AddEntry(1, "A");
    console_->show();
    Select(0);
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->setText(QStringLiteral("typed"));
    // The typed Info1 edit goes out as MSG_DETAILS_HEADER before the MSG_NEW_CODE request.
    console_->OnCreate();
    // The edits went out first; then selection, form and current row agree
    // that there is no current row.
    EXPECT_EQ(console_->CurrentRow(), -1);
    EXPECT_FALSE(List().selectionModel()->hasSelection());
    auto* info1 = Control<QLineEdit>(*console_, CConsoleDlg::kInfo1);
    EXPECT_EQ(info1->text(), QString());
    EXPECT_FALSE(info1->isEnabled());
    auto* save = Control<QPushButton>(*console_, CConsoleDlg::kSaveButton);
    EXPECT_FALSE(save->isEnabled());
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    // Neither a click on the disabled button nor a direct OnSave shows a box or sends anything.
    QTest::mouseClick(save, Qt::LeftButton);
    console_->OnSave();
    EXPECT_TRUE(answers.Shown().empty());
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), (std::vector<std::int16_t>{MSG_DETAILS_HEADER, MSG_NEW_CODE}));
    EXPECT_EQ(sent[0].details.info1, "typed");
}

TEST_F(ConsoleCommandsTest, EventsWaitForTheCommandsBoxAndDeleteTakesTheChosenEntry) {
    Start();
    AddEntry(1001, "A");
    AddEntry(1002, "B");  // rows: B, A
    console_->show();
    // Clicks column 1 of row 1, which is entry 1001 ("A").
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                      List().visualRect(List().model()->index(1, 1)).center());
    ASSERT_EQ(console_->CurrentRow(), 1);
    // While the confirmation is open, 1002 comes online: the event reaches
    // the UI thread inside the box's event loop and must wait there.
    std::size_t heldWhileOpen = 0;
    QString statusWhileOpen;
    OnNextModal<QMessageBox>([&](QMessageBox& box) {
        // The relay sends the status and online blocks that make 1002 come online.
        RelaySends({Block(BuildSessionStatus({1002, 1, "-v", "", "peer"}, TestCodePage())),
                    Block(BuildOnlineBlock({"Bea", "", "", ""}, TestCodePage()))});
        // Waits until the event is either held or applied. The expectations below require it to be
        // held, with the row still Offline.
        static_cast<void>(QTest::qWaitFor([&] {
            return bridge_->HeldEvents() > 0 || List().ItemText(0, 1) != QStringLiteral("Offline");
        }));
        heldWhileOpen = bridge_->HeldEvents();
        statusWhileOpen = List().ItemText(0, 1);
        QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton), Qt::LeftButton);
    EXPECT_EQ(heldWhileOpen, 1U);
    EXPECT_EQ(statusWhileOpen, QStringLiteral("Offline"));
    EXPECT_EQ(list_.FindById(1001), nullptr);
    ASSERT_NE(list_.FindById(1002), nullptr);
    // Once the box has closed, the event runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().ItemText(0, 1) == QStringLiteral("Online"); }));
    ASSERT_EQ(List().ItemCount(), 1);
    EXPECT_EQ(List().ItemText(0, 0), QStringLiteral("B"));
    EXPECT_EQ(console_->CurrentRow(), 0);
    const auto sent = RequestsSoFar();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].code, MSG_DELETE_SESSION);
    EXPECT_EQ(sent[0].id, 1001);
    // Every request after the delete is about 1002, which has become the only row and the current
    // one.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].details.id, 1002) << i;
    }
}

TEST_F(ConsoleCommandsTest, SaveSendsOnlyChangesAndConfirmsOnlyWhatWasSent) {
    // Category ids 5 and 6, so index 0 maps to id 5.
    Start(0, {{5, "Hardware"}, {6, "Software"}});
    AddEntry(1, "A");
    Select(0);
    ScopedMessageBoxAnswers answers({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    console_->OnSave();  // nothing changed: nothing to send, and the server has it all
    EXPECT_TRUE(RequestsSoFar().empty());
    Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo)->setPlainText(QStringLiteral("note"));
    // Index 0 is Hardware, which is category id 5.
    Control<QComboBox>(*console_, CConsoleDlg::kCategory)->setCurrentIndex(0);
    Control<QRadioButton>(*console_, CConsoleDlg::kChoice3)->setChecked(true);
    console_->OnSave();
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].memo, "note");
    EXPECT_EQ(sent[0].details.categoryId, 5);
    EXPECT_EQ(sent[0].details.choice, 3);

    // With the connection gone the change cannot be sent, and Save says so.
    Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo)->setPlainText(QStringLiteral("later"));
    // With the client closed, the memo change cannot be sent.
    client_.Close();
    console_->OnSave();
    // Two boxes say the details were saved: one for the save with no changes and one for the save
    // that sent. The third is the warning.
    ASSERT_EQ(answers.Shown().size(), 3U);
    for (const int i : {0, 1}) {
        EXPECT_EQ(answers.Shown()[i].text.toStdString(),
                  Resources().LoadString(IDS_DETAILS_SAVED, 50));
    }
    EXPECT_EQ(answers.Shown()[2].text.toStdString(),
              Resources().LoadString(IDS_DETAILS_NOT_SENT, 255));
    EXPECT_EQ(answers.Shown()[2].icon, QMessageBox::Warning);
}

TEST_F(ConsoleCommandsTest, SelectingARowNeverChangesItsCategory) {
    Start(0, {{1, "Hardware"}, {2, "Software"}, {3, "Soft"}});
    AddEntry(1, "A");
    AddEntry(2, "B");
    AddEntry(3, "C");  // rows: C, B, A
    // Entry 1 gets a known category, entry 2 none, and entry 3 one the server does not list.
    list_.FindById(1)->SetCategory("Soft");
    list_.FindById(2)->SetCategory("");
    list_.FindById(3)->SetCategory("Retired");  // no longer in the server's list
    auto* box = Control<QComboBox>(*console_, CConsoleDlg::kCategory);
    const struct {
        int row;
        int index;
        const char* placeholder;
    } shown[] = {{2, 2, ""}, {1, -1, ""}, {0, -1, "Retired"}, {2, 2, ""}, {0, -1, "Retired"}};
    for (const auto& s : shown) {
        Select(s.row);
        EXPECT_EQ(box->currentIndex(), s.index) << s.row;
        if (s.index == -1) {
            EXPECT_EQ(box->placeholderText(), QString::fromUtf8(s.placeholder)) << s.row;
        }
    }
    EXPECT_TRUE(RequestsSoFar().empty());
    EXPECT_EQ(list_.FindById(1)->Category(), "Soft");
    EXPECT_EQ(list_.FindById(2)->Category(), "");
    EXPECT_EQ(list_.FindById(3)->Category(), "Retired");

    // A category the supporter chooses is one change, sent once.
    box->setCurrentIndex(0);
    Select(1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].details.id, 3);
    EXPECT_EQ(sent[0].details.categoryId, 1);
    EXPECT_EQ(list_.FindById(3)->Category(), "Hardware");
}

TEST_F(ConsoleCommandsTest, DeleteAsksThenRemovesRecordAndRow) {
    Start();
    AddEntry(1, "ABCDEFGH1");
    AddEntry(2, "ABCDEFGH2");  // shares its first 8 characters with the other code
    Select(1);                 // ABCDEFGH1
    {
        ScopedMessageBoxAnswers answers({QMessageBox::No});
        console_->OnDelete();
        EXPECT_EQ(List().ItemCount(), 2);
    }
    ScopedMessageBoxAnswers answers({QMessageBox::Yes});
    console_->OnDelete();
    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // The question quotes the full code, not just the eight characters both codes share.
    EXPECT_EQ(answers.Shown()[0].text,
              QStringLiteral("Delete the selected session?\nA customer, access code ABCDEFGH1"));
    EXPECT_EQ(List().ItemCount(), 1);
    EXPECT_EQ(List().ItemText(0, 0), QStringLiteral("ABCDEFGH2"));
    EXPECT_EQ(list_.FindById(1), nullptr);
    EXPECT_NE(list_.FindById(2), nullptr);
    // No row is current after the delete.
    EXPECT_EQ(console_->CurrentRow(), -1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_DELETE_SESSION});
    EXPECT_EQ(sent[0].id, 1);
}

// The real box: the question as it always was, then the entry it is about,
// its customer's name shown as the text it is.
TEST_F(ConsoleCommandsTest, TheDeleteQuestionNamesTheEntryInPlainText) {
    Start();
    AddEntry(1, "K7Q2");
    // The customer's name contains markup and an ampersand, which must show literally.
    list_.FindById(1)->SetInfo1("<b>Ada</b> & Co");
    Select(0);
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    OnNextModal<QMessageBox>([&](QMessageBox& box) {
        text = box.text();
        format = box.textFormat();
        // Clicks No on the real box, so the entry stays.
        box.button(QMessageBox::No)->click();
    });
    console_->OnDelete();
    EXPECT_EQ(text,
              QStringLiteral("Delete the selected session?\n<b>Ada</b> & Co, access code K7Q2"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_NE(list_.FindById(1), nullptr) << "answered No";
    EXPECT_TRUE(RequestsSoFar().empty());
}

TEST_F(ConsoleCommandsTest, DeleteKeyWorksOnlyWhileTheButtonIsEnabled) {
    Start();
    AddEntry(1, "A");
    ScopedMessageBoxAnswers answers({QMessageBox::Yes});
    // With no row selected, the Delete key does nothing and no box appears.
    console_->OnListKey(Qt::Key_Delete);  // no row: the button is disabled
    EXPECT_TRUE(answers.Shown().empty());
    Select(0);
    // This time the key goes to the list widget itself, and the queued Yes deletes the row.
    QTest::keyClick(&List(), Qt::Key_Delete);
    EXPECT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(List().ItemCount(), 0);
}

TEST_F(ConsoleCommandsTest, DoubleClickLaunchesOnlyForActiveRows) {
    Start();
    AddEntry(1, "A");
    Select(0);
    // Status 0 means Offline, so there is no launch.
    console_->OnDoubleClick(0);  // Offline: nothing
    EXPECT_TRUE(RequestsSoFar().empty());
    // Status 3 means Expired. The status update's own requests are drained before the double
    // click.
    SetStatus(1, 3, "", "x");  // Expired: nothing either
    RequestsSoFar();
    console_->OnDoubleClick(0);
    EXPECT_TRUE(RequestsSoFar().empty());
}

TEST_F(ConsoleCommandsTest, SelectionShowsTheRecordAndSetsTheButtons) {
    Start();
    AddEntry(1, "A");
    AddEntry(2, "B");
    // Entry 1 is online. Rows are B at 0 and A at 1, and drained requests make the final empty
    // check about selection alone.
    SetStatus(1, 1);
    RequestsSoFar();
    Select(0);  // B: offline
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton)->isEnabled());
    Select(1);  // A: online
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Ada"));
    // A click on no row clears the current row and the form and disables Delete.
    console_->OnRowClick(-1);
    EXPECT_EQ(console_->CurrentRow(), -1);
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QString());
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton)->isEnabled());
    EXPECT_TRUE(RequestsSoFar().empty());
}

TEST_F(ConsoleCommandsTest, SwitchingToTheWebPageCommitsOnceAndBackSendsNothing) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    RequestsSoFar();
    // An unsaved Info3 edit, then tabs 1, 0, 1: only the first switch to the web page sends it.
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo3)->setText(QStringLiteral("new phone"));
    auto* tabs = Control<QTabWidget>(*console_, CConsoleDlg::kTabs);
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].details.info3, "new phone");
}

TEST_F(ConsoleCommandsTest, EnterAndEscapeInAnyControlKeepTheConsoleOpenAndClosingCommits) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    RequestsSoFar();
    console_->show();
    QApplication::setActiveWindow(console_.get());
    // The keys go where the supporter's keyboard sends them: to the control
    // with the focus, from which the dialog gets what that control leaves.
    for (const int id :
         {CConsoleDlg::kInfo1, CConsoleDlg::kCategory, CConsoleDlg::kSessionList,
          CConsoleDlg::kCreateButton, CConsoleDlg::kLaunchButton, CConsoleDlg::kFilter}) {
        auto* control = Control<QWidget>(*console_, id);
        control->setFocus();
        // Focus arrives through the window system, so the test waits for it before pressing keys.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control; })) << id;
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // Escape is still sent to the list.
            if (id == CConsoleDlg::kSessionList && key != Qt::Key_Escape) {
                continue;  // Enter on a row launches its viewer (tested on its own)
            }
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_TRUE(console_->isVisible()) << id << " " << key;
        }
    }
    EXPECT_TRUE(RequestsSoFar().empty()) << "no button was pressed by Enter";
    Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo)->setPlainText(QStringLiteral("unsaved"));
    // Closing the console commits the unsaved memo, and the dialog ends as Rejected.
    console_->close();
    EXPECT_FALSE(console_->isVisible());
    EXPECT_EQ(console_->result(), QDialog::Rejected);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].memo, "unsaved");
}

// Tab and the arrow keys, pressed in the shown window, go where the
// supporter expects: from the tabs to the list, through the form with the
// priority options as one stop, then to the buttons and the filter box.
TEST_F(ConsoleCommandsTest, TabGoesFromTheTabsToTheListAndArrowsMoveBetweenThePriorities) {
    Start();
    AddEntry(1, "A");
    // Status 1 enables the form and selects the middle option, kChoice2.
    SetStatus(1, 1);  // online: the form is enabled and Normal is chosen
    RequestsSoFar();
    console_->show();
    QApplication::setActiveWindow(console_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(console_.get()));
    const auto focused = [] { return QApplication::focusWidget(); };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(focused(), key, modifiers);
    };
    auto* normal = Control<QRadioButton>(*console_, CConsoleDlg::kChoice2);
    // Focus starts on the tab bar, so the first Tab goes to the list.
    Control<QTabWidget>(*console_, CConsoleDlg::kTabs)->tabBar()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QTabBar*>(focused()) != nullptr; }));
    const int tabOrder[] = {
        CConsoleDlg::kSessionList, CConsoleDlg::kInfo1,        CConsoleDlg::kInfo2,
        CConsoleDlg::kInfo3,       CConsoleDlg::kCategory,     CConsoleDlg::kChoice2,
        CConsoleDlg::kMemo,        CConsoleDlg::kCreateButton, CConsoleDlg::kDeleteButton,
        CConsoleDlg::kSaveButton,  CConsoleDlg::kLaunchButton, CConsoleDlg::kFilter};
    // Each Tab press must land on the next id in tabOrder. The priority options appear once, as
    // the chosen kChoice2.
    for (const int id : tabOrder) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focused(), Control<QWidget>(*console_, id))
            << "expected " << id << ", focus on "
            << (focused() != nullptr ? focused()->objectName().toStdString() : "nothing");
    }
    // One more Tab wraps round to the tab bar.
    press(Qt::Key_Tab);
    EXPECT_NE(qobject_cast<QTabBar*>(focused()), nullptr) << "round to the tabs";

    // Within the options the arrows move and choose; Tab leaves them and
    // comes back at the chosen one.
    normal->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), normal);
    // Right moves from Normal to Choice3 and also chooses it.
    press(Qt::Key_Right);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kChoice3));
    EXPECT_EQ(console_->GetChoice(), 3);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kChoice1));
    EXPECT_EQ(console_->GetChoice(), 1);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kMemo));
    // Backtab from the memo comes back to the chosen option, Choice1, not the first or last one.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kChoice1));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kCategory));

    // A record shown afterwards moves the stop to its own choice; none
    // chosen is still possible and puts the stop on the first option.
    console_->SetChoice(0);
    EXPECT_EQ(console_->GetChoice(), 0);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kChoice1));
    // The record changes to Choice3 while focus is on Choice1. Backtab then Tab enters the group
    // again at the newly chosen option.
    console_->SetChoice(3);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), Control<QWidget>(*console_, CConsoleDlg::kChoice3));
}

TEST_F(ConsoleCommandsTest, WebSignInFormEncodesItsValues) {
    Start();
    EXPECT_EQ(console_->WebSignInUrl(),
              QUrl(QStringLiteral("http://127.0.0.1:8080/console/signin")));
    // Reserved form characters are percent-encoded: "a&b=c" becomes "a%26b%3Dc" and "p+%" becomes
    // "p%2B%25".
    client_.SetCredentials("a&b=c", "p+%", "");
    EXPECT_EQ(console_->WebSignInBody(), QByteArray("userid=a%26b%3Dc&pw=p%2B%25"));
    client_.SetCredentials("x", "", "");
    // Pins the body for an empty password, whose pw field is not left empty.
    EXPECT_EQ(console_->WebSignInBody(), QByteArray("userid=x&pw=jkvbSwuQnioi"));
}

}  // namespace

namespace {

TEST_F(ConsoleCommandsTest, MouseClicksOnTheListSelectAndDoubleClickLaunches) {
    Start();
    // No viewer in this folder: the launch is reported all the same, and the
    // supporter is told.
    const ScratchFolder noViewer;
    // The program folder is empty, so the launch still goes out and the queued Ok answers the
    // notice.
    console_->SetProgramFolder(noViewer.Path());
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    AddEntry(1, "A");
    AddEntry(2, "B");
    // Entry 1 is A, in row 1, online and current.
    SetStatus(1, 1, "");  // A (row 1) online and current
    RequestsSoFar();
    console_->show();
    QWidget* viewport = List().viewport();
    // Clicks aim at the centre of column 1 in each row.
    const QPoint rowB = List().visualRect(List().model()->index(0, 1)).center();
    const QPoint rowA = List().visualRect(List().model()->index(1, 1)).center();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowB);
    EXPECT_EQ(console_->CurrentRow(), 0);
    EXPECT_EQ(console_->SelectionMark(), 0);
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());

    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowA);
    EXPECT_EQ(console_->CurrentRow(), 1);
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Ada"));
    // A double click on the online row sends MSG_VIEWER_STARTED for id 1, and the row shows
    // Connected.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowA);
    const auto sent = RequestsSoFar();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, MSG_VIEWER_STARTED);
    EXPECT_EQ(sent.back().id, 1);
    EXPECT_EQ(List().ItemText(1, 1), QStringLiteral("Connected"));

    // A click near the bottom-left of the viewport, below both rows, clears the current row.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 5));
    EXPECT_EQ(console_->CurrentRow(), -1);
}

}  // namespace

namespace {

TEST_F(ConsoleCommandsTest, AboutBoxComesFromItsTemplateWithTheApplicationTitle) {
    Start();
    console_->show();
    QString title;
    OnNextModal<QDialog>([&](QDialog& about) {
        title = about.windowTitle();
        about.accept();
    });
    // The About entry sits in the window's context menu.
    OnNextModal<QDialog>([](QDialog&) {}, 0);
    // 50 ms later the timer looks for an open popup menu. If there is one, it moves down one entry
    // and picks it.
    QTimer::singleShot(50, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    // A mouse context-menu event at (5, 5) on the console, with the matching global position,
    // opens the window's menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            console_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(console_.get(), &event);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 5000));
    EXPECT_EQ(title.toStdString(), Resources().LoadString(IDS_APP_TITLE, 255));
}

TEST_F(ConsoleCommandsTest, F1OpensTheAboutBoxWithTheVersionFromTheHelpMenu) {
    Start();
    console_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));
    QString version;
    OnNextModal<QDialog>([&](QDialog& about) {
        // The version label is found by its object name. If it is missing, version stays empty and
        // the wait fails.
        if (auto* label = about.findChild<QLabel*>(QStringLiteral("labelVersion"))) {
            version = label->text();
        }
        about.accept();
    });
    // From a box of the form, not only from the list.
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->setFocus();
    // F1 is sent from a form box to show that it works away from the list.
    QTest::keyClick(console_->focusWidget(), Qt::Key_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !version.isEmpty(); }, 5000));
    EXPECT_EQ(version, QStringLiteral("Version " CONSOLE_VERSION));
    const QStringList menus = [&] {
        QStringList titles;
        for (QAction* menu : console_->MenuBar().actions()) {
            titles << menu->text();
        }
        return titles;
    }();
    // The menu bar has exactly these two menus, in this order.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Op&tions"), QStringLiteral("H&elp")}));
}

}  // namespace

namespace {

TEST_F(ConsoleCommandsTest, OnlyTheLeftButtonSelectsARow) {
    Start();
    AddEntry(1, "A");
    AddEntry(2, "B");  // rows: B, A
    list_.FindById(1)->SetInfo1("first");
    console_->show();
    QWidget* viewport = List().viewport();
    const QPoint rowB = List().visualRect(List().model()->index(0, 1)).center();
    const QPoint rowA = List().visualRect(List().model()->index(1, 1)).center();
    // Row A (id 1, Info1 "first") is made current with the left button first.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowA);
    ASSERT_EQ(console_->CurrentRow(), 1);
    // Middle, right and back clicks on row B must leave the current row, the selection mark and
    // the form unchanged.
    for (const Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton, Qt::BackButton}) {
        QTest::mouseClick(viewport, button, {}, rowB);
        EXPECT_EQ(console_->CurrentRow(), 1) << button;
        EXPECT_EQ(console_->SelectionMark(), 1) << button;
        EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(),
                  QStringLiteral("first"))
            << button;
    }
}

TEST_F(ConsoleCommandsTest, TheServersFieldsLookAndActReadOnly) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    console_->show();
    QApplication::setActiveWindow(console_.get());
    const int display[] = {CConsoleDlg::kPeerText, CConsoleDlg::kOnlineText,
                           CConsoleDlg::kExpiredText};
    for (const int id : display) {
        auto* box = Control<QLineEdit>(*console_, id);
        EXPECT_TRUE(box->isReadOnly()) << id;
        EXPECT_FALSE(box->hasFrame()) << id;
        // The Base colour matches the Window colour, so the boxes read as labels.
        EXPECT_EQ(box->palette().color(QPalette::Base), box->palette().color(QPalette::Window))
            << id;
    }
    // Tab goes round the form without stopping in them.
    auto* info1 = Control<QLineEdit>(*console_, CConsoleDlg::kInfo1);
    info1->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == info1; }));
    // Twenty Tab presses. After each one, none of the three display boxes may hold the focus.
    for (int step = 0; step < 20; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (const int id : display) {
            EXPECT_NE(QApplication::focusWidget(), Control<QLineEdit>(*console_, id))
                << "step " << step;
        }
    }
}

TEST_F(ConsoleCommandsTest, TheAccountTextIsShownAsText) {
    // A relay's account text with markup in it.
    CSessionClient client(exit_);
    CSessionList list;
    // The account text holds markup and UTF-8 bytes. The label must show it as plain text, equal
    // to the string decoded from UTF-8.
    const std::string text = "<font size=6 color=red>SUSPENDED</font> <b>M\xC3\xBC</b>";
    ScriptedRelay relay([&](ScriptedRelay::Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"sup", 0}, text));
        c.PeerClosed();
    });
    client.SetServerOverride("127.0.0.1", relay.Port());
    ASSERT_TRUE(client.Connect() && client.CheckVersion() && client.SignIn());
    CConsoleDlg console;
    console.AttachSession(client, list);
    auto* label = Control<QLabel>(console, CConsoleDlg::kAccountText);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QString::fromStdString(text));
    client.Close();
}

}  // namespace

namespace {

// The letter after '&' in a control's text; 0 without one.
QChar Mnemonic(const QString& text) {
    // A doubled "&&" is an escaped ampersand and is skipped. For example, "A&&B &c" skips indices
    // 1 and 2 and returns 'c'. A trailing '&' yields nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&') {
            if (text[i + 1] != u'&') {
                return text[i + 1].toLower();
            }
            ++i;
        }
    }
    return QChar();
}

// Every control the keyboard reaches has a mnemonic of its own (or, for the
// filter box and the list, a key that takes the focus there), and every
// control has a name and a description a screen reader says.
TEST_F(ConsoleCommandsTest, EveryControlHasItsOwnMnemonicOrKeyAndAnAccessibleName) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);  // the form enabled
    console_->show();
    QApplication::setActiveWindow(console_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(console_.get()));
    std::map<QChar, QString> taken;
    std::set<QWidget*> reached;
    // Every claimed text must have a letter, and no letter may be claimed twice. Null letters also
    // go into taken, so a second control without a letter is reported as a duplicate too.
    const auto claim = [&](const QString& text, QWidget* control) {
        const QChar letter = Mnemonic(text);
        EXPECT_FALSE(letter.isNull()) << text.toStdString();
        const auto [place, fresh] = taken.emplace(letter, text);
        EXPECT_TRUE(fresh) << text.toStdString() << " and " << place->second.toStdString();
        if (!letter.isNull()) {
            reached.insert(control);
        }
    };
    for (QAction* menu : console_->MenuBar().actions()) {
        // Menu titles take part in the letter check but do not reach a control.
        claim(menu->text(), nullptr);
    }
    for (auto* button : console_->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(console_.get())) {
            claim(button->text(), button);
        }
    }
    for (auto* label : console_->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr && (label->buddy()->focusPolicy() & Qt::TabFocus)) {
            // Labels claim letters for buddy controls that Tab can reach.
            claim(label->text(), label->buddy());
        }
    }
    // The keys of the two controls without a label: pressed, they focus it.
    for (const auto& [key, id] : {std::pair{Qt::Key_F, CConsoleDlg::kFilter},
                                  std::pair{Qt::Key_L, CConsoleDlg::kSessionList}}) {
        auto* control = Control<QWidget>(*console_, id);
        Control<QWidget>(*console_, CConsoleDlg::kMemo)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), control) << id;
        reached.insert(control);
    }
    for (QWidget* control : console_->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(console_.get()) || control->focusPolicy() == Qt::NoFocus ||
            qobject_cast<QTabBar*>(control) != nullptr) {
            continue;  // the tabs are named by their titles, reached by Ctrl+Tab
        }
        const std::string name = control->objectName().toStdString();
        // Tab widgets are not counted as keyboard stops. Radio buttons must be reachable even when
        // Tab does not stop on each one.
        const bool keyboardStop = (control->focusPolicy() & Qt::TabFocus) != 0 &&
                                  qobject_cast<QTabWidget*>(control) == nullptr;
        if (keyboardStop || qobject_cast<QRadioButton*>(control) != nullptr) {
            EXPECT_TRUE(reached.contains(control)) << name << " has no mnemonic or key";
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << name;
        // The name, with its '&' removed, must still hold text, and the description must not be
        // empty.
        EXPECT_FALSE(accessible->text(QAccessible::Name).remove(u'&').isEmpty()) << name;
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty()) << name;
    }
}

}  // namespace
