/*
 * Builds the proxy login dialog from its template and fills its question with the proxy's host and
 * port. Ask runs it modally and returns the typed user name, password and "Remember" choice only
 * when it was accepted. If any control is missing, the constructor returns with valid_ false and
 * nothing connected, and Ask then returns nullopt without showing the dialog.
 */
#include "app/CProxyLoginDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/ModalRun.h"
#include "platform/qt/ResourceIcons.h"
#include "resources/ResourceIds.h"
#include "transport/ProxyAddress.h"

CProxyLoginDlg::CProxyLoginDlg(const ProxyLoginRequest& request, QWidget* parent)
    : QDialog(parent) {
    valid_ = DialogTemplate::Apply(IDD_PROXY_LOGIN, *this);
    question_ = FindControl<QLabel>(this, kQuestion);
    userNameBox_ = FindControl<QLineEdit>(this, kUserNameBox);
    passwordBox_ = FindControl<QLineEdit>(this, kPasswordBox);
    rememberBox_ = FindControl<QCheckBox>(this, kRememberBox);
    auto* ok = FindControl<QPushButton>(this, kOkButton);
    auto* cancel = FindControl<QPushButton>(this, kCancelButton);
    valid_ = valid_ && question_ != nullptr && userNameBox_ != nullptr && passwordBox_ != nullptr &&
             rememberBox_ != nullptr && ok != nullptr && cancel != nullptr;
    if (!valid_) {
        return;
    }
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    const QIcon icon = ResourceIcons::Icon(IDI_APP_LARGE);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    // QString::arg fills the lowest-numbered %n marker of the loaded string with the host and
    // port.
    const int textId = request.rejected ? IDS_PROXY_LOGIN_REFUSED : IDS_PROXY_LOGIN;
    question_->setText(
        QString::fromStdString(Resources().LoadString(textId, kStringBufferSize))
            .arg(QString::fromStdString(JoinHostAndPort(request.host, request.port))));
    userNameBox_->setText(QString::fromStdString(request.userName));
    // Straight to the box the user has yet to fill.
    (request.userName.empty() ? userNameBox_ : passwordBox_)->setFocus();
}

CProxyLoginDlg::~CProxyLoginDlg() = default;

std::optional<ProxyLoginAnswer> CProxyLoginDlg::Ask() {
    if (!valid_) {
        return std::nullopt;
    }
    std::optional<ProxyLoginAnswer> answer;
    if (ModalRun::Exec(*this) == QDialog::Accepted) {
        answer = ProxyLoginAnswer{
            {userNameBox_->text().toStdString(), passwordBox_->text().toStdString()},
            rememberBox_->isChecked()};
    }
    // Cleared on both paths, after the answer copied it, so the typed password does not stay in
    // the widget once Ask returns.
    passwordBox_->clear();
    return answer;
}
