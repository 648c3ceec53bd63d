/*
 * Keeps the code in one QString that both the painted text and the Copy button read. Each SetCode
 * is therefore followed by update(), and a click copies whatever code is current at that moment.
 * RunModal refuses to show the dialog when the template failed to apply.
 */
#include "widgets/AccessCodeDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"
#include "widgets/DialogCaption.h"

namespace {
constexpr QPoint kCaptionPosition(12, 46);
constexpr int kCaptionHeight = 20;
constexpr QPoint kCodePosition(160, 106);
constexpr int kCodeHeight = 15;
}  // namespace

AccessCodeDialog::AccessCodeDialog(QWidget* parent) : QDialog(parent) {
    templateLoaded_ = DialogTemplate::Apply(IDD_ACCESS_CODE, *this);
    // Without a control 1049 the dialog still works, only without copying.
    if (auto* copy = FindControl<QPushButton>(this, kCopyButton)) {
        connect(copy, &QPushButton::clicked, this,
                [this] { QGuiApplication::clipboard()->setText(codeText_); });
    }
}

AccessCodeDialog::~AccessCodeDialog() = default;

void AccessCodeDialog::SetCode(std::int32_t number) {
    // The longest 32-bit number, sign included, has 11 characters.
    codeText_ = QString::number(number);
    update();
}

void AccessCodeDialog::SetCode(std::string_view text) {
    // Only the part before the first NUL counts, so "AB\0CD" becomes "AB".
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) {
        text = text.substr(0, end);
    }
    // The cut is made in decoded Unicode characters, not bytes or UTF-16 units, so a 13-character
    // text keeps its first 11.
    const QList<uint> characters =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    codeText_ = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.data()),
                                  std::min(characters.size(), kMaxCodeLength));
    update();
}

QString AccessCodeDialog::CodeText() const {
    return codeText_;
}

int AccessCodeDialog::RunModal() {
    if (!templateLoaded_) {
        return -1;
    }
    return ModalRun::Exec(*this);
}

void AccessCodeDialog::paintEvent(QPaintEvent* event) {
    // The template's own painting comes first; the caption and then the code are drawn over it.
    QDialog::paintEvent(event);
    QPainter painter(this);
    PaintDialogCaption(painter, QStringLiteral("Create Access Code"), kCaptionPosition,
                       kCaptionHeight);
    PaintDialogCaption(painter, CodeText(), kCodePosition, kCodeHeight);
}
