#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class WireCodePage;

// Asks the supporter for the name of a new session (template 1116). The
// console makes one per showing, runs it with RunModal and, after the OK
// result only, reads GetSessionText.
//
// Controls: edit 1046 holds the name (empty when the dialog opens; it takes
// at most 11 characters of the wire code page, as the request does); button
// 1047 takes the edit's text and closes with the OK result; button 1048, the
// Escape key and the close box close with the cancel result and take nothing.
// The dialog paints its caption "Create Session" itself. UI thread only.
class CreateSessionDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kEditSessionName = 1046;
    static constexpr int kButtonConfirm = 1047;
    static constexpr int kButtonCancel = 1048;

    // `codePage` (the wire's) must outlive the dialog.
    explicit CreateSessionDialog(const WireCodePage& codePage, QWidget* parent = nullptr);
    ~CreateSessionDialog() override;

    // False when template 1116 is missing or lacks one of the three controls.
    bool TemplateLoaded() const { return edit_ != nullptr; }

    // Shows the dialog modally: QDialog::Accepted or QDialog::Rejected, or -1
    // (not shown) when the template did not load or a quit request ends it.
    int RunModal();

    // The confirmed name (UTF-8), as typed; empty before a confirm.
    std::string GetSessionText() const { return sessionText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Confirm();

    std::string sessionText_;
    QLineEdit* edit_ = nullptr;
};
