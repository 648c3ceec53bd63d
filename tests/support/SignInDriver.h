#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string_view>
#include <vector>

#include "app/CSignInDlg.h"
#include "platform/WindowSystem.h"
#include "platform/qt/ControlId.h"
#include "support/ModalDriver.h"

// Drives the sign-in loop's dialogs for tests of CConsoleApp.

// A desktop without hand-over windows.
class NoWindows final : public WindowSystem {
public:
    std::vector<TopLevelWindow> TopLevelWindows() override { return {}; }
    bool SetWindowTitle(WindowHandle, std::string_view) override { return false; }
    bool RequestClose(WindowHandle) override { return false; }
};

// Types credentials into the next sign-in dialog and confirms; then runs
// `next`, if any, to register what comes after.
inline void SignInWith(const QString& id, const QString& password,
                       std::function<void()> next = {}) {
    OnNextModal<CSignInDlg>([id, password, next](CSignInDlg& dialog) {
        FindControl<QLineEdit>(&dialog, CSignInDlg::kIdBox)->setText(id);
        FindControl<QLineEdit>(&dialog, CSignInDlg::kPasswordBox)->setText(password);
        if (next) {
            next();
        }
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                          Qt::LeftButton);
    });
}

// Escape on the next sign-in dialog: the process ends (status 0). `shown`,
// when given, is set once that dialog is there.
inline void EscapeNextSignIn(bool* shown = nullptr) {
    OnNextModal<CSignInDlg>([shown](CSignInDlg& dialog) {
        if (shown != nullptr) {
            *shown = true;
        }
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
}
