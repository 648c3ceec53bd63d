#pragma once

#include <QDialog>
#include <optional>

#include "app/ProxyLoginPrompt.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// Asks for the user name and password of a proxy server that wants them
// (template 1117). The question names the proxy's host and port, and says so
// when the proxy refused the ones tried last; the user name box offers the
// one tried last, the password box starts empty, "Remember" unticked. UI
// thread only.
class CProxyLoginDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kQuestion = 1071;
    static constexpr int kUserNameBox = 1072;
    static constexpr int kPasswordBox = 1073;
    static constexpr int kRememberBox = 1074;
    static constexpr int kOkButton = 1075;
    static constexpr int kCancelButton = 1076;
    static constexpr int kStringBufferSize = 255;

    explicit CProxyLoginDlg(const ProxyLoginRequest& request, QWidget* parent = nullptr);
    ~CProxyLoginDlg() override;

    // False when template 1117 is missing or lacks one of its controls.
    bool IsValid() const { return valid_; }

    // Shows the dialog modally: the answer after OK; nullopt after Cancel,
    // Escape, the close box or a quit request, or when the dialog is not
    // valid. The password box is emptied either way.
    std::optional<ProxyLoginAnswer> Ask();

private:
    bool valid_ = false;
    QLabel* question_ = nullptr;
    QLineEdit* userNameBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QCheckBox* rememberBox_ = nullptr;
};
