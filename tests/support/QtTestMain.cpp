// The main of every Qt test program: GoogleTest with one QApplication for the
// whole run, on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Widgets are driven with Qt Test's event functions (keyClicks, mouseClick)
// and waits are bounded with QTest::qWaitFor; results are GoogleTest's.
//
// A test program that must prepare the process before the QApplication
// exists (the web engine's settings, for one) defines
// `extern "C" void PrepareQtTestProcess()`.

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define CONSOLE_CHECK_LEAKS_IN_MAIN 1
#endif
#endif

extern "C" void PrepareQtTestProcess() __attribute__((weak));

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (PrepareQtTestProcess != nullptr) {
        PrepareQtTestProcess();
    }
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef CONSOLE_CHECK_LEAKS_IN_MAIN
    // Leaks are looked for while the application still exists, not at exit:
    // on a real display its teardown unloads the GL driver, and what the
    // driver still held would be reported naming no library at all.
    __lsan_do_leak_check();
#endif
    return result;
}
