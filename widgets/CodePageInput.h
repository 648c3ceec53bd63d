#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
class WireCodePage;

// Limits what the supporter can type into a field whose text goes to the
// relay: at most `maxBytes` bytes of the wire code page, and only characters
// the code page can carry. A refused character shows a short note at the
// field and is not inserted; nothing is replaced silently. Text the program
// puts into the field is not checked.
//
// The code page must outlive the field. UI thread only.
class CodePageInput {
public:
    // From this share of the limit on, the memo's counter shows.
    static constexpr int kCountFromPercent = 90;

    static void Limit(QLineEdit& edit, const WireCodePage& codePage, int maxBytes);
    // For the memo: as above; `counter` (may be null) shows "used / limit"
    // once the text comes near the limit and is hidden before.
    static void Limit(QPlainTextEdit& edit, const WireCodePage& codePage, int maxBytes,
                      QLabel* counter);

    // The note shown for a refused character; in a field that hides what is
    // typed (a password), the note does not show it either.
    static QString RefusalNote(const QString& character);
    static QString HiddenRefusalNote();

private:
    static void ShowNote(QWidget& field, const QString& note);
};
