#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/CreateSessionDialog.h"

namespace {

template <typename T>
T* Control(CConsoleDlg& console, int id) {
    return FindControl<T>(&console, id);
}

class ConsoleCommandsTest : public ConsoleFixture {
protected:
    // A click on a row as the list reports it: the selection changes when
    // the button goes down, the click follows when it comes up.
    void Select(int row) {
        console_->OnSelectionChange(row);
        console_->OnRowClick(row);
    }
};

TEST_F(ConsoleCommandsTest, ColumnsFollowTheSessionMode) {
    Start(0);
    EXPECT_EQ(List().model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              Resources().LoadString(IDS_COLUMN_ACCESS_CODE, 20));
    const int accessCodeWidth = List().columnWidth(0);
    console_.reset();
    client_.Close();
    relay_->Join();

    CSessionClient named(exit_);
    CSessionList list;
    ScriptedRelay relay([](ScriptedRelay::Connection& c) {
        ASSERT_TRUE(relay_scripts::AcceptSignIn(c, {"sup", 3}, "x"));
        c.PeerClosed();
    });
    named.SetServerOverride("127.0.0.1", relay.Port());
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
    Start(0);
    console_->OnCreate();
    EXPECT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_NEW_CODE});
    console_.reset();
    client_.Close();
    relay_->Join();
}

TEST_F(ConsoleCommandsTest, CreateInNamedModeSendsTheNameOnlyAfterOk) {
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

TEST_F(ConsoleCommandsTest, CreateLeavesTheFormButNoCurrentRow) {
    Start();
    AddEntry(1, "A");
    Select(0);
    console_->OnCreate();
    EXPECT_EQ(console_->CurrentRow(), -1);
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->setText(QStringLiteral("later"));
    EXPECT_FALSE(console_->CommitDetails(console_->CurrentRow()));
    EXPECT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_NEW_CODE});
}

TEST_F(ConsoleCommandsTest, SaveSendsOnlyChangesButAlwaysConfirms) {
    Start(0, {{5, "Hardware"}, {6, "Software"}});
    AddEntry(1, "A");
    Select(0);
    // A record without a category shows the box's prefix match for an empty
    // name, the second entry; the first save stores what the form shows.
    EXPECT_EQ(console_->GetCategoryText(), "Software");
    ScopedMessageBoxAnswers answers({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    console_->OnSave();
    ASSERT_EQ(RequestsSoFar().size(), 1U);
    EXPECT_EQ(list_.FindById(1)->Category(), "Software");
    console_->OnSave();
    EXPECT_TRUE(RequestsSoFar().empty());
    Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo)->setPlainText(QStringLiteral("note"));
    auto* category = Control<QComboBox>(*console_, CConsoleDlg::kCategory);
    category->setCurrentIndex(0);
    Control<QRadioButton>(*console_, CConsoleDlg::kChoice3)->setChecked(true);
    console_->OnSave();
    ASSERT_EQ(answers.Shown().size(), 3U);
    EXPECT_EQ(answers.Shown()[1].text.toStdString(), Resources().LoadString(IDS_DETAILS_SAVED, 50));
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].memo, "note");
    EXPECT_EQ(sent[0].details.categoryId, 5);
    EXPECT_EQ(sent[0].details.choice, 3);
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
    EXPECT_EQ(List().ItemCount(), 1);
    EXPECT_EQ(List().ItemText(0, 0), QStringLiteral("ABCDEFGH2"));
    EXPECT_EQ(list_.FindById(1), nullptr);
    EXPECT_NE(list_.FindById(2), nullptr);
    EXPECT_EQ(console_->CurrentRow(), -1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_DELETE_SESSION});
    EXPECT_EQ(sent[0].id, 1);
}

TEST_F(ConsoleCommandsTest, DeleteKeyWorksOnlyWhileTheButtonIsEnabled) {
    Start();
    AddEntry(1, "A");
    ScopedMessageBoxAnswers answers({QMessageBox::Yes});
    console_->OnListKey(Qt::Key_Delete);  // no row: the button is disabled
    EXPECT_TRUE(answers.Shown().empty());
    Select(0);
    QTest::keyClick(&List(), Qt::Key_Delete);
    EXPECT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(List().ItemCount(), 0);
}

TEST_F(ConsoleCommandsTest, DoubleClickLaunchesOnlyForActiveRows) {
    Start();
    AddEntry(1, "A");
    Select(0);
    console_->OnDoubleClick(0);  // Offline: nothing
    EXPECT_TRUE(RequestsSoFar().empty());
    SetStatus(1, 3, "", "x");  // Expired: nothing either
    RequestsSoFar();
    console_->OnDoubleClick(0);
    EXPECT_TRUE(RequestsSoFar().empty());
}

TEST_F(ConsoleCommandsTest, SelectionShowsTheRecordAndSetsTheButtons) {
    Start();
    AddEntry(1, "A");
    AddEntry(2, "B");
    SetStatus(1, 1);
    RequestsSoFar();
    Select(0);  // B: offline
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton)->isEnabled());
    Select(1);  // A: online
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Ada"));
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
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo3)->setText(QStringLiteral("new phone"));
    auto* tabs = Control<QTabWidget>(*console_, CConsoleDlg::kTabs);
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].details.info3, "new phone");
}

TEST_F(ConsoleCommandsTest, EnterAndEscapeKeepTheConsoleOpenAndClosingCommits) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    RequestsSoFar();
    console_->show();
    QTest::keyClick(console_.get(), Qt::Key_Return);
    QTest::keyClick(console_.get(), Qt::Key_Escape);
    EXPECT_TRUE(console_->isVisible());
    Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo)->setPlainText(QStringLiteral("unsaved"));
    console_->close();
    EXPECT_FALSE(console_->isVisible());
    EXPECT_EQ(console_->result(), QDialog::Rejected);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].memo, "unsaved");
}

TEST_F(ConsoleCommandsTest, WebSignInFormEncodesItsValues) {
    Start();
    EXPECT_EQ(console_->WebSignInUrl(),
              QUrl(QStringLiteral("http://127.0.0.1:8080/console/signin")));
    client_.SetCredentials("a&b=c", "p+%", "");
    EXPECT_EQ(console_->WebSignInBody(), QByteArray("userid=a%26b%3Dc&pw=p%2B%25"));
    client_.SetCredentials("x", "", "");
    EXPECT_EQ(console_->WebSignInBody(), QByteArray("userid=x&pw=jkvbSwuQnioi"));
}

}  // namespace

namespace {

TEST_F(ConsoleCommandsTest, MouseClicksOnTheListSelectAndDoubleClickLaunches) {
    Start();
    // No viewer in this folder: the launch is reported all the same.
    const ScratchFolder noViewer;
    console_->SetProgramFolder(noViewer.Path());
    AddEntry(1, "A");
    AddEntry(2, "B");
    SetStatus(1, 1, "");  // A (row 1) online and current
    RequestsSoFar();
    console_->show();
    QWidget* viewport = List().viewport();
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
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowA);
    const auto sent = RequestsSoFar();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, MSG_VIEWER_STARTED);
    EXPECT_EQ(sent.back().id, 1);
    EXPECT_EQ(List().ItemText(1, 1), QStringLiteral("Connected"));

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
    QTimer::singleShot(50, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            console_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(console_.get(), &event);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 5000));
    EXPECT_EQ(title.toStdString(), Resources().LoadString(IDS_APP_TITLE, 255));
}

}  // namespace
