/*
 * Holds typed text to what the wire code page can carry, within a byte limit. A line edit gets a
 * validator that rejects the whole change; the inputRejected signal then shows a tooltip naming
 * the refused character. A memo instead has its document edited after each change: refused
 * characters are removed and the insertion is cut to the room left, with a shared flag stopping
 * the handler from reacting to its own edit. Both paths measure text by converting it to UTF-8 and
 * asking the code page for its wire length.
 */
#include "widgets/CodePageInput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QValidator>
#include <memory>

#include "platform/ResourceLibrary.h"
#include "protocol/WireCodePage.h"
#include "resources/ResourceIds.h"

namespace {

constexpr std::size_t kNoteBufferSize = 255;
constexpr char16_t kParagraphSeparator = 0x2029;  // how a text cursor hands out line ends

// Accepts a line edit's text when the code page carries every character and
// the text fits; remembers the character that made it refuse.
class CodePageValidator final : public QValidator {
public:
    // Refers to the caller's code page without copying it, hence the lifetime rule on the class.
    CodePageValidator(const WireCodePage& codePage, int maxBytes, QObject* parent)
        : QValidator(parent), codePage_(codePage), maxBytes_(maxBytes) {}

    State validate(QString& input, int& position) const override {
        // An accent typed as a combining character is carried when the code
        // page has the accented letter.
        const QString composed = input.normalized(QString::NormalizationForm_C);
        // The cursor moves back by the number of units composition removed, for example "e" plus
        // U+0301 (2 units) becomes "é" (1), so position 2 becomes 1, never below 0.
        if (composed != input) {
            position =
                std::max<int>(0, position - static_cast<int>(input.size() - composed.size()));
            input = composed;
        }
        const std::string text = input.toStdString();
        const std::string_view refused = codePage_.FirstRefused(text);
        // Remembered for the inputRejected handler, which runs after this returns Invalid.
        if (!refused.empty()) {
            lastRefused_ =
                QString::fromUtf8(refused.data(), static_cast<qsizetype>(refused.size()));
            return Invalid;
        }
        // Cleared so that a refusal for length alone shows no note.
        lastRefused_.clear();
        return codePage_.WireLength(text) <= static_cast<std::size_t>(maxBytes_) ? Acceptable
                                                                                 : Invalid;
    }

    const QString& LastRefused() const { return lastRefused_; }

private:
    const WireCodePage& codePage_;
    int maxBytes_;
    mutable QString lastRefused_;
};

std::size_t WireLength(const WireCodePage& codePage, const QString& text) {
    return codePage.WireLength(text.toStdString());
}

}  // namespace

// The resource text is loaded with a 255-unit buffer, and its %1 takes the character.
QString CodePageInput::RefusalNote(const QString& character) {
    return QString::fromStdString(Resources().LoadString(IDS_CHARACTER_REFUSED, kNoteBufferSize))
        .arg(character);
}

QString CodePageInput::HiddenRefusalNote() {
    return QString::fromStdString(
        Resources().LoadString(IDS_HIDDEN_CHARACTER_REFUSED, kNoteBufferSize));
}

void CodePageInput::ShowNote(QWidget& field, const QString& note) {
    // Placed at the field's bottom-left corner, converted to screen coordinates.
    QToolTip::showText(field.mapToGlobal(QPoint(0, field.height())), note, &field);
}

void CodePageInput::Limit(QLineEdit& edit, const WireCodePage& codePage, int maxBytes) {
    // One byte a character: the line edit's own limit stops typing at the end.
    edit.setMaxLength(maxBytes);
    auto* validator = new CodePageValidator(codePage, maxBytes, &edit);
    edit.setValidator(validator);
    QObject::connect(&edit, &QLineEdit::inputRejected, &edit, [&edit, validator] {
        // An empty LastRefused means the change was too long, not uncarried, so no note is shown.
        if (!validator->LastRefused().isEmpty()) {
            ShowNote(edit, edit.echoMode() == QLineEdit::Normal
                               ? RefusalNote(validator->LastRefused())
                               : HiddenRefusalNote());
        }
    });
}

void CodePageInput::Limit(QPlainTextEdit& edit, const WireCodePage& codePage, int maxBytes,
                          QLabel* counter) {
    // Recounts the whole text each time; for example, with maxBytes 200 the counter shows from 180
    // bytes on, because 180*100 >= 200*90.
    const auto showCount = [&edit, &codePage, maxBytes, counter] {
        if (counter == nullptr) {
            return;
        }
        const auto used = static_cast<qint64>(WireLength(codePage, edit.toPlainText()));
        counter->setText(QStringLiteral("%1 / %2").arg(used).arg(maxBytes));
        counter->setVisible(used * 100 >= static_cast<qint64>(maxBytes) * kCountFromPercent);
    };
    showCount();
    // Shared by every copy of the handler and living as long as the connection; it is set while
    // the handler replaces text itself, so the change that causes is skipped.
    auto fixing = std::make_shared<bool>(false);
    QObject::connect(edit.document(), &QTextDocument::contentsChange, &edit,
                     [&edit, &codePage, maxBytes, showCount, fixing](int position, int, int added) {
                         if (*fixing) {
                             return;
                         }
                         QTextDocument& document = *edit.document();
                         // The document counts one closing paragraph separator beyond the plain
                         // text, so the reported range is clamped to real characters; an empty
                         // range means deletion only, which just updates the counter.
                         const int end = std::min(position + added, document.characterCount() - 1);
                         if (end <= position) {
                             showCount();
                             return;
                         }
                         QTextCursor cursor(&document);
                         cursor.setPosition(position);
                         cursor.setPosition(end, QTextCursor::KeepAnchor);
                         // Line breaks become '\n', as in toPlainText, so both lengths are
                         // measured alike.
                         const QString inserted = cursor.selectedText().replace(
                             QChar(kParagraphSeparator), QLatin1Char('\n'));
                         // What the rest of the text leaves for the insertion.
                         const std::size_t total = WireLength(codePage, edit.toPlainText());
                         const std::size_t insertedLength = WireLength(codePage, inserted);
                         // The room is what the rest of the text leaves: with maxBytes 100, total
                         // 105 and inserted 10, the rest is 95 and the room is 5. A rest above the
                         // limit gives room 0 rather than wrapping around.
                         std::size_t room = static_cast<std::size_t>(maxBytes) -
                                            std::min<std::size_t>(total - insertedLength, maxBytes);
                         QString kept;
                         QString refused;
                         // Uncarried characters are skipped, with the first one kept for the note;
                         // each kept character takes one unit of room, and the rest is dropped
                         // once the room is gone.
                         for (const char32_t character : inserted.toUcs4()) {
                             const QString one = QString::fromUcs4(&character, 1);
                             if (!codePage.CanCarry(one.toStdString())) {
                                 if (refused.isEmpty()) {
                                     refused = one;
                                 }
                                 continue;
                             }
                             if (room == 0) {
                                 break;
                             }
                             kept += one;
                             --room;
                         }
                         // The cursor still selects the inserted range, so this replaces it with
                         // what was kept.
                         if (kept != inserted) {
                             *fixing = true;
                             cursor.insertText(kept);
                             *fixing = false;
                         }
                         if (!refused.isEmpty()) {
                             ShowNote(edit, RefusalNote(refused));
                         }
                         showCount();
                     });
}
