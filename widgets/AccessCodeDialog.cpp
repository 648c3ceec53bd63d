#include "widgets/AccessCodeDialog.h"

#include <QPainter>
#include <charconv>
#include <cstring>

#include "platform/ResourceLibrary.h"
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
}

AccessCodeDialog::~AccessCodeDialog() = default;

void AccessCodeDialog::SetCode(std::int32_t number) {
    codeText_.fill('\0');
    // The longest 32-bit number, sign included, has 11 characters.
    static_cast<void>(std::to_chars(codeText_.data(), codeText_.data() + kMaxCodeLength, number));
    update();
}

void AccessCodeDialog::SetCode(std::string_view text) {
    codeText_.fill('\0');
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) {
        text = text.substr(0, end);
    }
    const std::size_t length = Utf8PrefixLength(text.data(), text.size(), kMaxCodeLength);
    if (length > 0) {
        std::memcpy(codeText_.data(), text.data(), length);
    }
    update();
}

QString AccessCodeDialog::CodeText() const {
    return QString::fromUtf8(codeText_.data());
}

int AccessCodeDialog::RunModal() {
    if (!templateLoaded_) {
        return -1;
    }
    return ModalRun::Exec(*this);
}

void AccessCodeDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    PaintDialogCaption(painter, QStringLiteral("Create Access Code"), kCaptionPosition,
                       kCaptionHeight);
    PaintDialogCaption(painter, CodeText(), kCodePosition, kCodeHeight);
}
