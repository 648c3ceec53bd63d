#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string_view>

// Shows the supporter a session number or code the server has just reported
// (template 1113), under the painted caption "Create Access Code"; its Copy
// button (when the template has one) puts the code on the clipboard. The
// console makes one per showing, gives it its code with SetCode, runs it with
// RunModal and releases it. OK, Cancel, Escape and the close box all close
// it. UI thread only.
class AccessCodeDialog : public QDialog {
    Q_OBJECT

public:
    // The code holds at most this many characters: the record's field.
    static constexpr qsizetype kMaxCodeLength = 11;
    static constexpr int kCopyButton = 1049;

    explicit AccessCodeDialog(QWidget* parent = nullptr);
    ~AccessCodeDialog() override;

    bool TemplateLoaded() const { return templateLoaded_; }

    // The number in signed decimal ("%ld"); every 32-bit number fits.
    void SetCode(std::int32_t number);
    // The UTF-8 text up to its first NUL, cut to its first kMaxCodeLength
    // characters.
    void SetCode(std::string_view text);
    // The code as it is painted.
    QString CodeText() const;

    // Shows the dialog modally: QDialog::Accepted or QDialog::Rejected, or -1
    // (not shown) when the template did not load or a quit request ends it.
    int RunModal();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString codeText_;
    bool templateLoaded_ = false;
};
