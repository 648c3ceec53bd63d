#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <fstream>
#include <set>

#include "console/ViewerCommand.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "support/TypeText.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/AccessCodeDialog.h"
#include "widgets/CHtmlCtrl.h"
#include "widgets/CellStyle.h"
#include "widgets/RowRecord.h"

extern "C" void PrepareQtTestProcess() {
    CHtmlCtrl::PrepareProcess();
}

namespace {

template <typename T>
T* Control(CConsoleDlg& console, int id) {
    return FindControl<T>(&console, id);
}

std::uint32_t Flags(StyledListCtrl& list, int row, int column) {
    return list.Record(row)->Cell(column)->flags;
}
std::uint32_t Color(StyledListCtrl& list, int row, int column) {
    return list.Record(row)->Cell(column)->textColor;
}

class ConsoleEventsTest : public ConsoleFixture {};

TEST_F(ConsoleEventsTest, NewEntriesGoOnTopAndKeepTheFormOnItsRecord) {
    Start();
    AddEntry(1, "AAA");
    AddEntry(2, "BBB");
    AddEntry(3, "CCC");
    ASSERT_EQ(List().ItemCount(), 3);
    EXPECT_EQ(List().ItemText(0, 0), QStringLiteral("CCC"));
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Offline"));
    EXPECT_EQ(List().ItemText(0, 2), QStringLiteral("12-12 09:30:00"));

    console_->OnSelectionChange(2);  // AAA
    console_->OnRowClick(2);
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->setText(QStringLiteral("edited"));
    AddEntry(4, "DDD");
    // The edits were committed before the insertion, and the form still
    // belongs to AAA, now one row further down.
    EXPECT_EQ(console_->CurrentRow(), 3);
    EXPECT_EQ(List().ItemText(3, 0), QStringLiteral("AAA"));
    EXPECT_EQ(list_.FindById(1)->Info1(), "edited");
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_DETAILS_HEADER});
    EXPECT_EQ(sent[0].details.id, 1);
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kDeleteButton)->isEnabled());
}

TEST_F(ConsoleEventsTest, OnlineDecoratesItsEntrysRowAndSendsTheDetails) {
    Start();
    AddEntry(1, "SAME");
    AddEntry(2, "OTHER");
    AddEntry(3, "SAME");  // another entry shows the same code: a row of its own
    SetStatus(1, 1, "ABC");
    EXPECT_EQ(List().ItemText(2, 1), QStringLiteral("Online"));
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(Flags(List(), 2, column), CellTextColor | CellBold);
        EXPECT_EQ(Color(List(), 2, column), MakeColorRef(3, 38, 88));
    }
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Offline"));
    EXPECT_EQ(Flags(List(), 0, 0), 0U);
    EXPECT_EQ(console_->CurrentRow(), 2);
    EXPECT_EQ(console_->SelectionMark(), 2);
    const CSessionRecord& record = *list_.FindById(1);
    EXPECT_EQ(record.ViewerArgs(), "ABC");
    EXPECT_EQ(record.Info1(), "Ada");
    EXPECT_EQ(list_.FindById(3)->State(), 0);
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Ada"));
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>(*console_, CConsoleDlg::kChoice2)->isChecked());
    // One forced update, and a second as option 2 is new to the record.
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].details.id, 1);
    EXPECT_EQ(sent[0].details.choice, 0);
    EXPECT_EQ(sent[1].details.id, 1);
    EXPECT_EQ(sent[1].details.choice, 2);
    EXPECT_EQ(sent[1].details.info1, "Ada");
}

TEST_F(ConsoleEventsTest, OnlineWithOptionTwoAlreadySetSendsOneUpdate) {
    Start();
    AddEntry(1, "X");
    list_.FindById(1)->SetChoice(2);
    SetStatus(1, 1);
    EXPECT_EQ(RequestsSoFar().size(), 1U);
}

TEST_F(ConsoleEventsTest, OfflineAndConnectedChangeOnlyTheirColumns) {
    Start();
    AddEntry(1, "X");
    SetStatus(1, 1);
    SetStatus(1, 0);
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Offline"));
    EXPECT_EQ(Flags(List(), 0, 1), static_cast<std::uint32_t>(CellTextColor));
    EXPECT_EQ(Color(List(), 0, 1), 0U);
    for (const int column : {0, 2, 3}) {
        EXPECT_EQ(Flags(List(), 0, column), CellTextColor | CellBold) << column;
    }
    EXPECT_FALSE(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->isEnabled());

    SetStatus(1, 3, "", "11:00");  // expired: grey everywhere
    SetStatus(1, 2);               // connected: columns 0 to 2 only
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Connected"));
    EXPECT_EQ(Color(List(), 0, 2), MakeColorRef(3, 38, 88));
    EXPECT_EQ(Color(List(), 0, 3), MakeColorRef(99, 99, 99));
    EXPECT_EQ(Flags(List(), 0, 3), static_cast<std::uint32_t>(CellTextColor));
}

TEST_F(ConsoleEventsTest, ExpiredRestoresTheWindowReportsAndDisablesLaunch) {
    Start();
    AddEntry(1, "X");
    console_->SetServerTag(1, 77);
    console_->SetServerTag(99, 5);  // an unknown id changes nothing
    SetStatus(1, 1);
    ASSERT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    RequestsSoFar();
    console_->showMinimized();
    SetStatus(1, 3, "", "at 11:00");
    EXPECT_FALSE(console_->isMinimized());
    EXPECT_FALSE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Expired"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kExpiredText)->text(),
              QStringLiteral("at 11:00"));
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_EXPIRY_REPORT});
    EXPECT_EQ(sent[0].expiry.serverTag, 77);
    EXPECT_EQ(sent[0].expiry.expiredText, "at 11:00");
}

TEST_F(ConsoleEventsTest, ExpiredForAnotherRowRaisesTheWindowButLeavesTheRowBeingEdited) {
    Start();
    AddEntry(1, "A");
    AddEntry(2, "B");
    console_->SetServerTag(2, 9);
    SetStatus(1, 1);  // A, row 1, current
    RequestsSoFar();
    auto* info3 = Control<QLineEdit>(*console_, CConsoleDlg::kInfo3);
    info3->setText(QStringLiteral("being typed"));
    console_->showMinimized();

    SetStatus(2, 3, "", "at 11:00");
    EXPECT_FALSE(console_->isMinimized());
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Expired"));
    EXPECT_EQ(console_->CurrentRow(), 1);
    EXPECT_EQ(console_->SelectionMark(), 1);
    EXPECT_EQ(info3->text(), QStringLiteral("being typed"));
    EXPECT_TRUE(Control<QPushButton>(*console_, CConsoleDlg::kLaunchButton)->isEnabled());
    EXPECT_TRUE(Control<QLineEdit>(*console_, CConsoleDlg::kExpiredText)->text().isEmpty());
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_EXPIRY_REPORT});
    EXPECT_EQ(sent[0].expiry.serverTag, 9);
}

TEST_F(ConsoleEventsTest, EntriesWithoutACodeAreRowsOfTheirOwn) {
    // Every entry made from MSG_CODE_CREATED shows an empty code; each row is
    // still its own entry's, for status, details and deletion.
    Start();
    AddEntry(1, "", 0, MSG_CODE_CREATED);
    AddEntry(2, "", 0, MSG_CODE_CREATED);  // row 0
    list_.FindById(1)->SetInfo1("first");
    list_.FindById(2)->SetInfo1("second");
    SetStatus(2, 2);
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Connected"));
    EXPECT_EQ(List().ItemText(1, 1), QStringLiteral("Offline"));
    EXPECT_EQ(list_.FindById(1)->State(), 0);

    console_->OnSelectionChange(0);
    console_->OnRowClick(0);
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("second"));
    ScopedMessageBoxAnswers answers({QMessageBox::Yes});
    console_->OnDelete();
    EXPECT_EQ(list_.FindById(2), nullptr);
    ASSERT_NE(list_.FindById(1), nullptr);
    ASSERT_EQ(List().ItemCount(), 1);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_DELETE_SESSION});
    EXPECT_EQ(sent[0].id, 2);
}

TEST_F(ConsoleEventsTest, TypedEditsAndTheFocusOutlastEventsForOtherRows) {
    Start();
    AddEntry(1001, "A");
    AddEntry(1002, "B");
    AddEntry(1003, "C");
    SetStatus(1001, 1);  // A, row 2, online and current
    RequestsSoFar();
    console_->show();
    QApplication::setActiveWindow(console_.get());
    auto* memo = Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo);
    memo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == memo; }));
    TypeText(memo, QStringLiteral("typed note"));

    // Another entry turns Connected, then Offline: the form stays as typed,
    // editable, and the keys still go into the memo.
    RelaySends({Block(BuildSessionStatus({1002, 2, "", "", ""}, TestCodePage()))});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().ItemText(1, 1) == QStringLiteral("Connected"); }));
    RelaySends({Block(BuildSessionStatus({1002, 0, "", "", ""}, TestCodePage()))});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().ItemText(1, 1) == QStringLiteral("Offline"); }));
    EXPECT_EQ(console_->CurrentRow(), 2);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("typed note"));
    EXPECT_TRUE(memo->isEnabled());
    EXPECT_TRUE(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), memo);
    TypeText(memo, QStringLiteral("!"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("typed note!"));
    EXPECT_TRUE(RequestsSoFar().empty());

    // Another entry comes Online and becomes the current row: the edits of
    // the row it leaves are sent first, as a row change sends them.
    RelaySends({Block(BuildSessionStatus({1003, 1, "-v", "", "peer"}, TestCodePage())),
                Block(BuildOnlineBlock({"Bea", "", "", ""}, TestCodePage()))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().ItemText(0, 1) == QStringLiteral("Online"); }));
    EXPECT_EQ(console_->CurrentRow(), 0);
    EXPECT_EQ(list_.FindById(1001)->Memo(), "typed note!");
    const auto sent = RequestsSoFar();
    ASSERT_GE(sent.size(), 2U);
    EXPECT_EQ(sent[0].details.id, 1001);
    EXPECT_EQ(sent[0].memo, "typed note!");
    EXPECT_EQ(sent[1].details.id, 1003);
    EXPECT_EQ(sent[1].details.info1, "Bea");
    EXPECT_EQ(QApplication::focusWidget(), memo);
}

TEST_F(ConsoleEventsTest, AnEventForTheCurrentRowChangesOnlyTheFieldsItCarries) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    RequestsSoFar();
    auto* memo = Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo);
    memo->setPlainText(QStringLiteral("note"));
    Control<QLineEdit>(*console_, CConsoleDlg::kInfo3)->setText(QStringLiteral("typed phone"));

    // Online again with other customer texts: they replace those the record
    // had; the memo stays as typed and goes out with them.
    const OnlineBlock online{"Bea", "bea@example.com", "Desktop", "since 11:00"};
    console_->UpdateSessionStatus(
        SessionRecordFactory::MakeStatusCarrier({1, 1, "-v", "", "peer"}, &online));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Bea"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo3)->text(),
              QStringLiteral("Desktop"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("note"));
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].memo, "note");
    EXPECT_EQ(sent[0].details.info1, "Bea");

    // Expired carries its time only.
    SetStatus(1, 3, "", "at 12:00");
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kExpiredText)->text(),
              QStringLiteral("at 12:00"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("note"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(), QStringLiteral("Bea"));
}

TEST_F(ConsoleEventsTest, RequesterGetsTheNextCodeAndNoDialogShows) {
    class Sink final : public AccessCodeReplySink {
    public:
        void SendAccessCodeReply(WindowHandle requester, std::int32_t code) override {
            replies.emplace_back(requester, code);
        }
        std::vector<std::pair<WindowHandle, std::int32_t>> replies;
    } sink;
    Start();
    console_->SetReplySink(&sink);
    console_->RequestAccessCode(0x4400012);
    EXPECT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_NEW_CODE});
    int delivered = 1;
    AddEntry(9, "0042917", 0, MSG_SESSION_ADDED, &delivered);
    EXPECT_EQ(delivered, 0);  // the receive thread shows no dialog
    ASSERT_EQ(sink.replies.size(), 1U);
    EXPECT_EQ(sink.replies[0], (std::pair<WindowHandle, std::int32_t>{0x4400012, 42917}));
    AddEntry(10, "Nodigits", 0, MSG_SESSION_ADDED, &delivered);
    EXPECT_EQ(delivered, 1);  // the requester was served once
    console_->RequestAccessCode(7);
    AddEntry(11, "Nodigits", 0, MSG_SESSION_ADDED, &delivered);
    EXPECT_EQ(sink.replies.back(), (std::pair<WindowHandle, std::int32_t>{7, 0}));
}

TEST_F(ConsoleEventsTest, CodeDialogsShowTheNumberOrTheText) {
    Start();
    QString shown;
    OnNextModal<AccessCodeDialog>([&](AccessCodeDialog& dialog) {
        shown = dialog.CodeText();
        dialog.accept();
    });
    console_->ShowCodeNumber(-12);
    EXPECT_EQ(shown, QStringLiteral("-12"));
    OnNextModal<AccessCodeDialog>([&](AccessCodeDialog& dialog) {
        shown = dialog.CodeText();
        dialog.reject();
    });
    console_->ShowCodeText("123456789012");
    EXPECT_EQ(shown, QStringLiteral("12345678901"));
}

// After a new sign-in the relay announces its entries again: each keeps its
// one row, updated in place, and no code is shown again as new.
TEST_F(ConsoleEventsTest, EntryAnnouncedAgainKeepsItsRowAndShowsNoCodeAgain) {
    Start();
    std::vector<QString> codesShown;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<AccessCodeDialog*>(QApplication::activeModalWidget())) {
            codesShown.push_back(dialog->CodeText());
            dialog->accept();
        }
    });
    watcher.start(10);
    const std::vector<SessionCreatedEvent> entries = {
        {MSG_CODE_CREATED, 21, 0, "2026-12-12 09:30:00", "", ""},
        {MSG_SESSION_ADDED, 22, 0, "2026-12-12 09:31:00", "CODE22", "00022"},
        {MSG_NAMED_SESSION_CREATED, 23, 0, "2026-12-12 09:32:00", "Named", ""},
    };
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int round = 0; round < 2; ++round) {
        for (const auto& entry : entries) {
            blocks.push_back(Block(BuildSessionCreated(entry, TestCodePage())));
        }
    }
    // Entry 23 was Offline when announced again: a status that says Online
    // is a change, shown as such.
    blocks.push_back(Block(BuildSessionStatus({23, 1, "-v", "", "peer"}, TestCodePage())));
    blocks.push_back(Block(
        BuildOnlineBlock({"Ada", "ada@example.com", "Laptop", "since 10:00"}, TestCodePage())));
    RelaySends(blocks);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CSessionRecord* last = list_.FindById(23);
            return last != nullptr && last->State() == CSessionRecord::Online;
        },
        5000));
    EXPECT_EQ(List().ItemCount(), 3);
    EXPECT_EQ(codesShown, (std::vector<QString>{QStringLiteral("21"), QStringLiteral("CODE22")}));
    std::set<std::uint32_t> ids;
    for (int row = 0; row < List().ItemCount(); ++row) {
        ids.insert(List().ItemData(row).value_or(0));
    }
    EXPECT_EQ(ids, (std::set<std::uint32_t>{21, 22, 23}));
    EXPECT_EQ(List().ItemText(console_->CurrentRow(), 0), QStringLiteral("Named"));
    EXPECT_EQ(List().ItemText(console_->CurrentRow(), 1), QStringLiteral("Online"));
}

TEST_F(ConsoleEventsTest, LaunchStartsTheViewerWithItsArgumentsAndMarksConnected) {
    EXPECT_EQ(ViewerCommand::CommandLine("ABC"), "\"VelmorViewer.exe\" ABC");
    ScratchFolder folder;
    std::filesystem::copy_file(BinFolder() / "VelmorViewer.exe",
                               folder.Path() / "VelmorViewer.exe");
    const auto recorded = folder.Path() / "viewer.txt";
    ::setenv("TANDEMIO_VIEWER_RECORD", recorded.c_str(), 1);

    Start();
    console_->SetProgramFolder(folder.Path());
    AddEntry(5, "X");
    SetStatus(5, 1, "-s \"a b\" $(no)");
    RequestsSoFar();
    console_->LaunchViewer();
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Connected"));
    EXPECT_EQ(list_.FindById(5)->State(), 2);
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), (std::vector<std::int16_t>{MSG_DETAILS_HEADER, MSG_VIEWER_STARTED}));
    EXPECT_EQ(sent[1].id, 5);
    // The stand-in writes its arguments once it has started.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(recorded);
            std::string all((std::istreambuf_iterator<char>(in)), {});
            return all.find("--\n") != std::string::npos;
        },
        5000));
    std::ifstream in(recorded);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "-s\na b\n$(no)\n--\n");
    ::unsetenv("TANDEMIO_VIEWER_RECORD");
}

// The viewer comes from the program folder or not at all: a program of that
// name elsewhere on PATH is never started, and the supporter is told.
TEST_F(ConsoleEventsTest, ViewerMissingFromTheProgramFolderIsNotLookedForElsewhere) {
    const ScratchFolder programFolder;
    const ScratchFolder elsewhere;
    const auto impostor = elsewhere.Path() / "VelmorViewer.exe";
    {
        std::ofstream script(impostor);
        script << "#!/bin/sh\ntouch \"$0.ran\"\n";
    }
    std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (elsewhere.Path().string() + ":" + oldPath).c_str(), 1);

    errno = 0;
    EXPECT_EQ(ViewerCommand::Start("-v", programFolder.Path()), -1);
    EXPECT_EQ(errno, ENOENT);

    Start();
    console_->SetProgramFolder(programFolder.Path());
    AddEntry(5, "X");
    SetStatus(5, 1);
    RequestsSoFar();
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    console_->LaunchViewer();
    ::setenv("PATH", oldPath.c_str(), 1);

    ASSERT_EQ(answers.Shown().size(), 1U);
    EXPECT_EQ(answers.Shown()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answers.Shown()[0].text.contains(
        QString::fromStdString((programFolder.Path() / "VelmorViewer.exe").string())))
        << answers.Shown()[0].text.toStdString();
    // Marked and reported all the same, as the server expects.
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Connected"));
    EXPECT_EQ(Codes(RequestsSoFar()),
              (std::vector<std::int16_t>{MSG_DETAILS_HEADER, MSG_VIEWER_STARTED}));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "VelmorViewer.exe.ran"));
}

TEST_F(ConsoleEventsTest, LaunchForAnOfflineEntryOnlySendsTheDetails) {
    Start();
    AddEntry(5, "X");
    console_->OnSelectionChange(0);
    console_->OnRowClick(0);
    console_->LaunchViewer();
    EXPECT_EQ(Codes(RequestsSoFar()), std::vector<std::int16_t>{MSG_DETAILS_HEADER});
    EXPECT_EQ(List().ItemText(0, 1), QStringLiteral("Offline"));
}

}  // namespace
