// The waiting count and the tray icon on a real X server (Xvfb) with a real
// tray (trayer, which speaks the desktop's system-tray protocol), started by
// the test after the icon exists, as a panel may start after the console.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "console/WaitingCount.h"
#include "console/WaitingTrayIcon.h"
#include "platform/ResourceLibrary.h"
#include "support/ServerProcess.h"

namespace {

// Sets only the id and the state; every later change goes through the list, so the WaitingCount
// watching it sees each one.
std::unique_ptr<CSessionRecord> Entry(std::int32_t id, std::int32_t state) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(id);
    record->SetState(state);
    return record;
}

// The window Qt made for the tray icon, or 0.
xcb_window_t TrayIconWindow() {
    // Qt's tray window is found by its Qt class name, and only once it has a native window; before
    // that, 0 means no icon window yet.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
            widget->testAttribute(Qt::WA_WState_Created)) {
            return static_cast<xcb_window_t>(widget->winId());
        }
    }
    return 0;
}

// Whether the tray icon's window sits inside another program's window (the
// tray's), not on the root window.
bool Embedded() {
    const xcb_window_t window = TrayIconWindow();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (window == 0 || x11 == nullptr) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    // The X server reports the window's parent and root; a null reply means the query failed, and
    // the icon then counts as not embedded.
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (tree == nullptr) {
        return false;
    }
    // A tray takes the icon by reparenting its window into its own, so any parent other than the
    // root shows the tray has it.
    const bool inside = tree->parent != tree->root;
    free(tree);  // NOLINT(cppcoreguidelines-no-malloc): xcb's reply
    return inside;
}

class WaitingTrayIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }
    // Starts trayer in its own folder and waits until Qt reports a tray; any reason it failed
    // comes back in whyNot and is printed with the failed assertion.
    void StartTray() {
        std::string whyNot;
        ASSERT_TRUE(tray_.MakeFolder("tray", whyNot)) << whyNot;
        ASSERT_TRUE(tray_.StartUntil(
            {"trayer", "--edge", "top", "--widthtype", "request", "--height", "32"},
            [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, "did not offer a tray",
            whyNot))
            << whyNot;
    }

    testsupport::ServerProcess tray_;
};

TEST_F(WaitingTrayIconTest, TheIconCountsWaitingCustomersInATrayThatComesLater) {
    // With no tray at the start, the test can show that an icon made beforehand still gets
    // embedded once trayer appears.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    CSessionList list;
    list.Append(Entry(1, CSessionRecord::Online));
    WaitingCount waiting;
    waiting.Watch(&list);
    WaitingTrayIcon icon(waiting);
    // Without a tray, Show fails, but the count and tooltip still follow the list: entry 1 is
    // Online, so one customer is waiting.
    EXPECT_FALSE(icon.Show());  // no tray yet: nothing to show it in
    QTest::qWait(100);
    EXPECT_FALSE(Embedded());
    EXPECT_EQ(icon.ShownCount(), 1);
    EXPECT_EQ(icon.Icon().toolTip(), QStringLiteral("Tandemio Console\n1 customer is waiting"));

    StartTray();
    ASSERT_TRUE(QTest::qWaitFor(Embedded, 5000)) << tray_.Log();

    // A flood of changes: the icon follows, the count comes from the list.
    QSignalSpy changed(&waiting, &WaitingCount::Changed);
    // Ids 2..500 are 499 entries, each giving one change from Offline to Online. The multiples of
    // 3 up to 498 are 166 entries, each giving one more change to Connected. Removing entry 1
    // gives one more: 499+166+1 = 666. This total assumes that appending an Offline entry emits
    // nothing. That leaves 499-166 = 333 waiting.
    for (std::int32_t id = 2; id <= 500; ++id) {
        list.Append(Entry(id, CSessionRecord::Offline));
        list.FindById(id)->SetState(CSessionRecord::Online);
        if (id % 3 == 0) {
            list.FindById(id)->SetState(CSessionRecord::Connected);
        }
    }
    list.Remove(list.FindById(1));
    EXPECT_EQ(changed.count(), 499 + 166 + 1);
    EXPECT_EQ(changed.last().at(0).toInt(), 333);
    // The signal already carries 333, but the icon may update after it, so the test waits up to 2
    // s for the shown count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return icon.ShownCount() == 333; }, 2000));
    EXPECT_EQ(icon.Icon().toolTip(), QStringLiteral("Tandemio Console\n333 customers are waiting"));

    // Expiring every remaining entry, whether Online or Connected, must bring the count to 0, and
    // the icon must stay in the tray afterwards.
    for (std::int32_t id = 2; id <= 500; ++id) {
        list.FindById(id)->SetState(CSessionRecord::Expired);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return icon.ShownCount() == 0; }, 2000));
    EXPECT_EQ(icon.Icon().toolTip(), QStringLiteral("Tandemio Console\nNo customer is waiting"));
    EXPECT_TRUE(Embedded());
}

TEST_F(WaitingTrayIconTest, TheMenuShowsTheConsoleStartsASessionAndQuits) {
    CSessionList list;
    WaitingCount waiting;
    waiting.Watch(&list);
    WaitingTrayIcon icon(waiting);
    QSignalSpy show(&icon, &WaitingTrayIcon::ShowRequested);
    QSignalSpy create(&icon, &WaitingTrayIcon::NewSessionRequested);
    QSignalSpy quit(&icon, &WaitingTrayIcon::QuitRequested);

    QStringList texts;
    for (QAction* action : icon.Menu().actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    ASSERT_EQ(texts, (QStringList{QStringLiteral("&Show"), QStringLiteral("&New session"),
                                  QStringLiteral("&Quit")}));
    // The indices assume one separator between New session and Quit, so Quit is at index 3.
    const auto actions = icon.Menu().actions();
    actions[0]->trigger();
    actions[1]->trigger();
    actions[3]->trigger();
    EXPECT_EQ(show.count(), 1);
    EXPECT_EQ(create.count(), 1);
    EXPECT_EQ(quit.count(), 1);
    // The icon's context menu must be the same menu object whose actions were just triggered.
    EXPECT_EQ(icon.Icon().contextMenu(), &icon.Menu());
}

}  // namespace
