#pragma once

#include <QDialog>
#include <span>
#include <string>

#include "app/SavedCredentials.h"

class ProcessExit;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The modal dialog in which the supporter types an ID and a password. It
// fills both from the saved values, refuses an empty ID or password, and
// writes the confirmed values to the two targets. What the check boxes ask to
// keep is only handed out (ToSave): the sign-in loop saves it once the relay
// has accepted the credentials, so a mistyped password never replaces a good
// saved one. Cancelling ends the process with status 0 and saves nothing, or,
// when a console is open behind the dialog, only closes the dialog.
// UI thread only.
class CSignInDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kIdBox = 1001;
    static constexpr int kPasswordBox = 1002;
    static constexpr int kSaveIdBox = 1003;
    static constexpr int kSignInButton = 1005;
    static constexpr int kSavePasswordBox = 1328;  // optional in the template
    static constexpr int kStringBufferSize = 255;
    // Each box holds at most this many bytes of the wire code page.
    static constexpr int kMaxTextBytes = 12;

    // Builds the dialog from template 1108 of the resource library, or from
    // `templateDocument` when one is given. Check IsValid afterwards.
    // `codePage` (the wire's), and `secrets` (the keyring, when the saved
    // password may be there) must outlive the dialog.
    CSignInDlg(Registry& registry, ProcessExit& processExit, const WireCodePage& codePage,
               std::span<const unsigned char> templateDocument = {},
               SecretStore* secrets = nullptr);
    ~CSignInDlg() override;

    // False when the template could not be built: the dialog cannot be used.
    bool IsValid() const { return valid_; }
    void SetTargets(std::string* supporterId, std::string* password);
    // After a confirmation: what the check boxes ask to keep, for
    // SavedCredentials::Save once the sign-in has succeeded.
    const SavedCredentials::Choice& ToSave() const { return toSave_; }

    // A console that holds the supporter's work is open behind the dialog:
    // cancelling goes back to it instead of ending the process.
    void SetConsoleBehind(bool consoleBehind) { consoleBehind_ = consoleBehind; }

    // The one way to cancel (Escape, the close box, the Cancel button).
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Initialise();
    void OnSignIn();
    void MoveMembersIntoControls();
    void MoveControlsIntoMembers();

    SavedCredentials saved_;
    ProcessExit& processExit_;
    bool valid_ = false;
    bool consoleBehind_ = false;
    QLineEdit* idBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QCheckBox* saveIdBox_ = nullptr;
    QCheckBox* savePasswordBox_ = nullptr;
    std::string id_;
    std::string password_;
    bool saveId_ = false;
    bool savePassword_ = false;
    std::string* idTarget_ = nullptr;
    std::string* passwordTarget_ = nullptr;
    SavedCredentials::Choice toSave_;
};
