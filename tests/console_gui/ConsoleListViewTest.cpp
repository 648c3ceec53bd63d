// The console's list as the supporter narrows and orders it: the filter box,
// sorting by a heading, and the chosen entry followed through all of it, on
// the real dialog signed in to a scripted relay.

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QTest>
#include <fstream>
#include <iterator>

#include "console/ConsoleSettings.h"
#include "console/SessionListFilter.h"
#include "console/WaitingTimes.h"
#include "platform/Registry.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "support/ScratchFolder.h"
#include "tests/console_gui/ConsoleFixture.h"

// Texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace {

class ConsoleListViewTest : public ConsoleFixture {
protected:
    // The codes of the rows the view shows, top to bottom.
    QStringList Shown() {
        QStringList codes;
        const QAbstractItemModel* view = List().model();
        for (int row = 0; row < view->rowCount(); ++row) {
            codes << view->index(row, 0).data().toString();
        }
        return codes;
    }
    // The code of the row the view shows selected, or "-" when none.
    QString Selected() {
        const QModelIndexList rows = List().selectionModel()->selectedRows();
        return rows.size() == 1 ? rows[0].data().toString() : QStringLiteral("-");
    }
    QLineEdit& FilterBox() { return *FindControl<QLineEdit>(console_.get(), CConsoleDlg::kFilter); }
    QLineEdit& Customer() { return *FindControl<QLineEdit>(console_.get(), CConsoleDlg::kInfo1); }
    // The supporter types into the filter box, reached with Ctrl+F.
    void TypeFilter(const QString& text) {
        QTest::keyClick(
            console_->focusWidget() != nullptr ? console_->focusWidget() : console_.get(),
            Qt::Key_F, Qt::ControlModifier);
        ASSERT_EQ(QApplication::focusWidget(), &FilterBox());
        QTest::keyClicks(&FilterBox(), text);
    }
    void ClickRowShowing(const QString& code) {
        const QModelIndexList found = List().model()->match(
            List().model()->index(0, 0), Qt::DisplayRole, code, 1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << code.toStdString();
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                          List().visualRect(found[0]).center());
    }
    void ClickHeading(int column) {
        QHeaderView* header = List().header();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    }
    void ShowConsole() {
        console_->show();
        QApplication::setActiveWindow(console_.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));
    }
};

TEST_F(ConsoleListViewTest, TheFilterMatchesEveryFieldIgnoringCaseAndEscapeClearsIt) {
    Start();
    struct Entry {
        std::int32_t id;
        const char* code;
        const char* customer;
        const char* company;
        const char* phone;
        const char* computer;
        const char* category;
        const char* notes;
    };
    const Entry entries[] = {
        {1, "1001", "Ada King", "Analytic Engines", "555-0100", "ada-laptop", "Hardware",
         "printer jams"},
        {2, "1002", "Jürgen Groß", "Straße AG", "555-0199", "JG-PC", "Software", ""},
        {3, "2003", "Bob", "", "", "", "", "Call back AFTER lunch"},
    };
    for (const Entry& e : entries) {
        AddEntry(e.id, e.code);
        CSessionRecord* record = list_.FindById(e.id);
        record->SetInfo1(e.customer);
        record->SetInfo2(e.company);
        record->SetInfo3(e.phone);
        record->SetPeerText(e.computer);
        record->SetCategory(e.category);
        record->SetMemo(e.notes);
    }
    SetStatus(3, 2);  // Connected
    ShowConsole();
    const QStringList all = {"2003", "1002", "1001"};
    ASSERT_EQ(Shown(), all);

    const struct {
        const char* typed;
        QStringList shown;
    } cases[] = {
        {"100", {"1002", "1001"}},      // access code
        {"ADA", {"1001"}},              // customer (and computer)
        {"engines", {"1001"}},          // company
        {"0199", {"1002"}},             // phone
        {"jg-pc", {"1002"}},            // computer
        {"hARDware", {"1001"}},         // category
        {"after LUNCH", {"2003"}},      // notes
        {"connected", {"2003"}},        // status
        {"offline", {"1002", "1001"}},  // status
        {"JÜRGEN", {"1002"}},           // beyond ASCII, ignoring case
        {"straße", {"1002"}},
        {"no such customer", {}},
    };
    for (const auto& c : cases) {
        TypeFilter(QString::fromUtf8(c.typed));
        EXPECT_EQ(Shown(), c.shown) << c.typed;
        QTest::keyClick(&FilterBox(), Qt::Key_Escape);
        EXPECT_TRUE(FilterBox().text().isEmpty());
        EXPECT_EQ(Shown(), all) << c.typed;
        EXPECT_TRUE(console_->isVisible());
    }
}

TEST_F(ConsoleListViewTest, StatusSortsOnlineConnectedOfflineExpiredAndNumbersByValue) {
    Start();
    AddEntry(1, "9");
    AddEntry(2, "100");
    AddEntry(3, "10");
    AddEntry(4, "0010000");
    SetStatus(1, 3, "", "at 10:00");  // Expired
    SetStatus(2, 2);                  // Connected
    SetStatus(3, 1);                  // Online
    ShowConsole();
    ASSERT_EQ(Shown(), (QStringList{"0010000", "10", "100", "9"}));  // newest first

    ClickHeading(1);
    EXPECT_EQ(Shown(), (QStringList{"10", "100", "0010000", "9"}));
    ClickHeading(1);
    EXPECT_EQ(Shown(), (QStringList{"9", "0010000", "100", "10"}));
    ClickHeading(0);
    EXPECT_EQ(Shown(), (QStringList{"9", "10", "100", "0010000"}));
    ClickHeading(0);
    EXPECT_EQ(Shown(), (QStringList{"0010000", "100", "10", "9"}));

    // A change of status moves its row at once (among the Online rows, in
    // no particular order).
    ClickHeading(1);
    ASSERT_EQ(Shown(), (QStringList{"10", "100", "0010000", "9"}));
    SetStatus(4, 1);
    const QStringList shown = Shown();
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.begin() + 2), (QSet<QString>{"10", "0010000"}));
    EXPECT_EQ(shown.mid(2), (QStringList{"100", "9"}));
}

// The chosen entry is a record, not a place on screen: filtering, sorting,
// new entries and deletions move its row, never the choice, and the commands
// act on it.
TEST_F(ConsoleListViewTest, TheChosenEntryIsFollowedAndCommandsActOnIt) {
    ScratchFolder folder;
    std::filesystem::copy_file(BinFolder() / "VelmorViewer.exe",
                               folder.Path() / "VelmorViewer.exe");
    const auto recorded = folder.Path() / "viewer.txt";
    ::setenv("TANDEMIO_VIEWER_RECORD", recorded.c_str(), 1);
    Start();
    console_->SetProgramFolder(folder.Path());
    AddEntry(1, "500");
    AddEntry(2, "300");
    AddEntry(3, "400");
    SetStatus(2, 1, "-v 300");  // Ada, online, current
    SetStatus(1, 1, "-v 500");  // online, becomes current
    ShowConsole();
    ClickRowShowing("300");
    ASSERT_EQ(Selected(), "300");
    Customer().setText(QStringLiteral("Ada Lovelace"));  // typed, not yet saved
    RequestsSoFar();

    ClickHeading(0);  // by code: 300 400 500
    ASSERT_EQ(Shown(), (QStringList{"300", "400", "500"}));
    EXPECT_EQ(Selected(), "300");
    AddEntry(4, "350");  // goes between, above the chosen row's old place
    EXPECT_EQ(Shown(), (QStringList{"300", "350", "400", "500"}));
    EXPECT_EQ(Selected(), "300");
    EXPECT_EQ(Customer().text(), QStringLiteral("Ada Lovelace"));

    // Filtered out: still the chosen entry, the form untouched; shown again:
    // selected again.
    TypeFilter(QStringLiteral("500"));
    ASSERT_EQ(Shown(), (QStringList{"500"}));
    EXPECT_EQ(Selected(), "-");
    EXPECT_EQ(Customer().text(), QStringLiteral("Ada Lovelace"));
    QTest::keyClick(&FilterBox(), Qt::Key_Escape);
    EXPECT_EQ(Selected(), "300");
    TypeFilter(QStringLiteral("3"));
    ASSERT_EQ(Shown(), (QStringList{"300", "350"}));
    EXPECT_EQ(Selected(), "300");
    // Enter on the list launches the chosen entry's viewer, as a double-click.
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Return);
    auto sent = RequestsSoFar();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().details.id, 2);
    EXPECT_EQ(sent.front().details.info1, "Ada Lovelace");
    EXPECT_EQ(sent.back().code, MSG_VIEWER_STARTED);
    EXPECT_EQ(sent.back().id, 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(recorded);
            return std::string(std::istreambuf_iterator<char>(in), {}) == "-v\n300\n--\n";
        },
        5000));
    ::unsetenv("TANDEMIO_VIEWER_RECORD");

    // A change of status that hides the chosen row chooses no other one.
    QTest::keyClick(&FilterBox(), Qt::Key_Escape);
    TypeFilter(QStringLiteral("connected"));
    ASSERT_EQ(Shown(), (QStringList{"300"}));
    SetStatus(2, 0);
    EXPECT_EQ(Shown(), QStringList{});
    EXPECT_EQ(List().ItemText(console_->CurrentRow(), 0), QStringLiteral("300"));
    EXPECT_EQ(Customer().text(), QStringLiteral("Ada Lovelace"));

    // Delete takes the chosen entry; the rows left keep their order.
    QTest::keyClick(&FilterBox(), Qt::Key_Escape);
    ClickRowShowing("400");
    ScopedMessageBoxAnswers answers({QMessageBox::Yes});
    QTest::mouseClick(FindControl<QPushButton>(console_.get(), CConsoleDlg::kDeleteButton),
                      Qt::LeftButton);
    sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_DELETE_SESSION});
    EXPECT_EQ(sent[0].id, 3);
    EXPECT_EQ(Shown(), (QStringList{"300", "350", "500"}));
    EXPECT_EQ(Selected(), "-");
    ClickRowShowing("500");
    EXPECT_EQ(Customer().text(), QStringLiteral("Ada"));  // 500's carried name
    EXPECT_EQ(console_->SelectionMark(), console_->CurrentRow());
    EXPECT_EQ(List().ItemText(console_->CurrentRow(), 0), QStringLiteral("500"));
}

TEST_F(ConsoleListViewTest, ColumnsResizeButNeverBelowTheirStatedWidth) {
    Start();
    ShowConsole();
    QHeaderView* header = List().header();
    const int stated = header->sectionSize(2);
    EXPECT_GE(stated, 110);
    header->resizeSection(2, stated + 40);
    EXPECT_EQ(header->sectionSize(2), stated + 40);
    header->resizeSection(2, 20);
    EXPECT_EQ(header->sectionSize(2), stated);
}

TEST_F(ConsoleListViewTest, TheLayoutSurvivesARestartAndFitsTheScreen) {
    const ScratchFolder folder;
    Registry registry(folder.Path() / "registry.sqlite");
    ConsoleSettings settings(registry, "Software\\Test");
    Start();
    AddEntry(1, "1");
    AddEntry(2, "2");
    SetStatus(1, 1);
    console_->UseSettings(settings);  // nothing saved yet: the template's layout
    ShowConsole();
    const QRect free = console_->screen()->availableGeometry();
    console_->setGeometry(free.left() + 10, free.top() + 20, 780, 500);
    auto* splitter = console_->findChild<QSplitter*>(QStringLiteral("splitter"));
    ASSERT_NE(splitter, nullptr);
    splitter->setSizes({430, 300});
    const QList<int> split = splitter->sizes();
    List().header()->resizeSection(2, 150);
    ClickHeading(1);
    ClickHeading(1);  // status, reversed: 2 (Offline) above 1 (Online)
    ASSERT_EQ(Shown(), (QStringList{"2", "1"}));
    const QRect placed = console_->geometry();
    console_->close();

    // The next console of this user.
    CConsoleDlg again;
    again.AttachSession(client_, list_);
    again.UseSettings(settings);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.geometry(), placed);
    EXPECT_EQ(again.findChild<QSplitter*>(QStringLiteral("splitter"))->sizes(), split);
    EXPECT_EQ(again.List().header()->sectionSize(2), 150);
    EXPECT_EQ(again.List().header()->sortIndicatorSection(), 1);
    EXPECT_EQ(again.List().header()->sortIndicatorOrder(), Qt::DescendingOrder);
    again.close();

    // A window larger than this screen (nothing saved; the size given on a
    // larger screen) opens within it.
    settings.SetState("Window", QByteArray());
    CConsoleDlg big;
    big.AttachSession(client_, list_);
    big.resize(free.width() + 400, free.height() + 300);
    big.move(free.topLeft() + QPoint(200, 200));
    big.UseSettings(settings);
    EXPECT_TRUE(free.contains(big.geometry())) << big.geometry().width();
}

TEST_F(ConsoleListViewTest, TheWaitingColumnShowsHowLongEachOnlineCustomerWaitsLongestFirst) {
    Start();
    // The clock the console reads, moved by the test; the column is
    // refreshed every 20 ms instead of every minute.
    WaitingTimes::Clock::time_point now{};
    console_->SetWaitingClock([&now] { return now; }, std::chrono::milliseconds(20));
    for (std::int32_t id = 1; id <= 3; ++id) {
        AddEntry(id, "100" + std::to_string(id));
    }
    ShowConsole();
    const auto waited = [this](const char* code) {
        const QModelIndexList found =
            List().model()->match(List().model()->index(0, 0), Qt::DisplayRole,
                                  QString::fromLatin1(code), 1, Qt::MatchExactly);
        return found.size() == 1
                   ? found[0].siblingAtColumn(SessionListFilter::kWaitingColumn).data().toString()
                   : QStringLiteral("(no row)");
    };
    EXPECT_EQ(List().model()->headerData(SessionListFilter::kWaitingColumn, Qt::Horizontal),
              QStringLiteral("Waiting"));

    SetStatus(1, 1);  // 1001 Online at 0:00
    EXPECT_EQ(waited("1001"), QStringLiteral("< 1 min"));
    EXPECT_EQ(waited("1002"), QString());
    now += std::chrono::minutes(3);
    SetStatus(2, 1);  // 1002 Online at 0:03
    EXPECT_EQ(waited("1002"), QStringLiteral("< 1 min"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return waited("1001") == QStringLiteral("3 min"); }, 5000))
        << waited("1001").toStdString();
    now += std::chrono::minutes(62);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return waited("1001") == QStringLiteral("1 h 05 min") &&
                   waited("1002") == QStringLiteral("1 h 02 min");
        },
        5000))
        << waited("1001").toStdString() << " " << waited("1002").toStdString();
    EXPECT_EQ(waited("1003"), QString());

    // The first click on the heading puts the longest wait on top, those not
    // waiting last.
    ClickHeading(SessionListFilter::kWaitingColumn);
    EXPECT_EQ(List().header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Shown(), QStringList({"1001", "1002", "1003"}));

    // Online again while waiting: the wait goes on from its start.
    SetStatus(2, 1);
    EXPECT_EQ(waited("1002"), QStringLiteral("1 h 02 min"));
    // Connected, Offline, Expired: no longer waiting, at once.
    SetStatus(1, 2);
    EXPECT_EQ(waited("1001"), QString());
    EXPECT_EQ(Shown().front(), QStringLiteral("1002"));
    SetStatus(2, 0);
    EXPECT_EQ(waited("1002"), QString());
    SetStatus(3, 1);
    SetStatus(3, 3);
    EXPECT_EQ(waited("1003"), QString());
    // Online once more after that: a new wait.
    now += std::chrono::minutes(10);
    SetStatus(1, 1);
    EXPECT_EQ(waited("1001"), QStringLiteral("< 1 min"));
}

}  // namespace
