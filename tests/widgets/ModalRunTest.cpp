// Modal runs and the posted quit request.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <thread>

#include "RunAfter.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "platform/qt/UiThread.h"

namespace {

// Counts how often it was shown.
class CountingDialog : public QDialog {
public:
    int shown = 0;

protected:
    void showEvent(QShowEvent* event) override {
        ++shown;
        QDialog::showEvent(event);
    }
};

class ModalRunTest : public ::testing::Test {
protected:
    void SetUp() override { ModalRun::ClearQuit(); }
    void TearDown() override { ModalRun::ClearQuit(); }
};

}  // namespace

TEST_F(ModalRunTest, ARunReturnsTheDialogsResult) {
    CountingDialog dialog;
    RunAfter(0, &dialog, [&] { dialog.done(42); });
    EXPECT_EQ(ModalRun::Exec(dialog), 42);
    EXPECT_EQ(dialog.shown, 1);
}

TEST_F(ModalRunTest, APostedQuitEndsEveryLaterRunAtOnceUntilCleared) {
    ModalRun::PostQuit(3);
    EXPECT_TRUE(ModalRun::QuitPending());
    EXPECT_EQ(ModalRun::QuitExitCode(), 3);

    CountingDialog first;
    CountingDialog second;
    // A safety net: should a run not end by itself, this ends it with 99.
    RunAfter(2000, &first, [&] { first.done(99); });
    RunAfter(2000, &second, [&] { second.done(99); });
    EXPECT_EQ(ModalRun::Exec(first), ModalRun::kQuitResult);
    EXPECT_EQ(ModalRun::Exec(second), ModalRun::kQuitResult);
    EXPECT_EQ(first.shown, 0);
    EXPECT_EQ(second.shown, 0);

    ModalRun::ClearQuit();
    EXPECT_FALSE(ModalRun::QuitPending());
    QApplication::processEvents();  // the queued quit finds nothing to end now
    CountingDialog third;
    RunAfter(0, &third, [&] { third.accept(); });
    EXPECT_EQ(ModalRun::Exec(third), QDialog::Accepted);
    EXPECT_EQ(third.shown, 1);
}

TEST_F(ModalRunTest, AQuitPostedDuringNestedRunsEndsThemAll) {
    CountingDialog outer;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    RunAfter(0, &outer, [&] {
        // A real message box inside the dialog's run; the quit comes while both run.
        RunAfter(50, nullptr, [] { ModalRun::PostQuit(0); });
        boxAnswer = MessageBoxes::Show(&outer, QStringLiteral("c"), QStringLiteral("nested"));
    });
    RunAfter(5000, &outer, [&] { outer.done(99); });  // safety net
    EXPECT_EQ(ModalRun::Exec(outer), ModalRun::kQuitResult);
    EXPECT_EQ(boxAnswer, QMessageBox::NoButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModalRunTest, AQuitPostedFromAnotherThreadEndsTheCurrentRun) {
    CountingDialog dialog;
    std::thread poster;
    // Runs once the dialog's modal loop is under way.
    UiThread::Post([&] { poster = std::thread([] { ModalRun::PostQuit(5); }); });
    RunAfter(5000, &dialog, [&] { dialog.done(99); });  // safety net
    EXPECT_EQ(ModalRun::Exec(dialog), ModalRun::kQuitResult);
    poster.join();
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(ModalRun::QuitExitCode(), 5);
}
