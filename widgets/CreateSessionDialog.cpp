/*
 * Asks for a session name in a line edit limited to the request's name size in wire bytes. It
 * gives the name back only through Confirm, which copies the edit's text before accepting. If the
 * template or any of its three controls is missing, the constructor stops early and leaves edit_
 * null. That makes TemplateLoaded false and RunModal return -1.
 */
#include "widgets/CreateSessionDialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>

#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/ModalRun.h"
#include "protocol/MessageRecords.h"
#include "resources/ResourceIds.h"
#include "widgets/CodePageInput.h"
#include "widgets/DialogCaption.h"

namespace {
constexpr QPoint kCaptionPosition(12, 46);
constexpr int kCaptionHeight = 20;
}  // namespace

CreateSessionDialog::CreateSessionDialog(const WireCodePage& codePage, QWidget* parent)
    : QDialog(parent) {
    if (!DialogTemplate::Apply(IDD_CREATE_SESSION, *this)) {
        return;
    }
    auto* edit = FindControl<QLineEdit>(this, kEditSessionName);
    auto* confirm = FindControl<QAbstractButton>(this, kButtonConfirm);
    auto* cancel = FindControl<QAbstractButton>(this, kButtonCancel);
    // Nothing is connected unless all three controls exist, so a partial template never half
    // works.
    if (edit == nullptr || confirm == nullptr || cancel == nullptr) {
        return;
    }
    edit_ = edit;
    // sessionText_ is still empty here, so the field opens empty.
    edit_->setText(QString::fromStdString(sessionText_));
    CodePageInput::Limit(*edit_, codePage, static_cast<int>(NamedSessionRequest::kNameSize));
    connect(confirm, &QAbstractButton::clicked, this, &CreateSessionDialog::Confirm);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

CreateSessionDialog::~CreateSessionDialog() = default;

int CreateSessionDialog::RunModal() {
    if (!TemplateLoaded()) {
        return -1;
    }
    return ModalRun::Exec(*this);
}

void CreateSessionDialog::Confirm() {
    // Copied before accept() so the text is ready once the modal run returns; a cancel leaves the
    // previous value, which is empty for a new dialog.
    sessionText_ = edit_->text().toStdString();
    accept();
}

void CreateSessionDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    PaintDialogCaption(painter, QStringLiteral("Create Session"), kCaptionPosition, kCaptionHeight);
}
