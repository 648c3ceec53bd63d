/*
 * Runs the sign-in dialog: the constructor builds it from a template, finds its controls by id and
 * fills them from the saved ID and password. The members id_, password_, saveId_ and savePassword_
 * hold the dialog's state between the controls and the store, and MoveMembersIntoControls and
 * MoveControlsIntoMembers copy it one way or the other. OnSignIn reads the controls, refuses an
 * empty field, then writes to the targets and records the save choice in toSave_. Password copies
 * go through WipeString before they are replaced or dropped.
 */
#include "app/CSignInDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ResourceIcons.h"
#include "protocol/ConsoleEvents.h"
#include "resources/ResourceIds.h"
#include "widgets/CodePageInput.h"

namespace {

QString LoadText(int id) {
    // The resource string is loaded with the dialog's kStringBufferSize limit and converted from
    // std::string.
    return QString::fromStdString(Resources().LoadString(id, CSignInDlg::kStringBufferSize));
}

// Draws a text with its top left corner at (x, y), as the dialog's painted
// labels are placed.
void DrawLabel(QPainter& painter, int pixelHeight, int x, int y, const QString& text) {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(pixelHeight);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    // The rectangle only anchors the top-left corner at (x, y); its 1000-pixel width and double
    // height leave room for one line.
    painter.drawText(QRect(x, y, 1000, pixelHeight * 2), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

CSignInDlg::CSignInDlg(Registry& registry, ProcessExit& processExit, const WireCodePage& codePage,
                       std::span<const unsigned char> templateDocument, SecretStore* secrets)
    : saved_(registry, codePage, secrets), processExit_(processExit) {
    // An empty span means the built-in IDD_SIGN_IN template; any given bytes replace it.
    valid_ = templateDocument.empty() ? DialogTemplate::Apply(IDD_SIGN_IN, *this)
                                      : DialogTemplate::ApplyBytes(templateDocument, *this);
    idBox_ = FindControl<QLineEdit>(this, kIdBox);
    passwordBox_ = FindControl<QLineEdit>(this, kPasswordBox);
    saveIdBox_ = FindControl<QCheckBox>(this, kSaveIdBox);
    savePasswordBox_ = FindControl<QCheckBox>(this, kSavePasswordBox);
    auto* signIn = FindControl<QPushButton>(this, kSignInButton);
    // savePasswordBox_ is left out of this check because the template may lack it, so every later
    // use of it is guarded against null.
    valid_ = valid_ && idBox_ != nullptr && passwordBox_ != nullptr && saveIdBox_ != nullptr &&
             signIn != nullptr;
    // An invalid dialog stops here with no signal connected and nothing loaded, and showEvent also
    // checks valid_ before touching a box.
    if (!valid_) {
        return;
    }
    connect(signIn, &QPushButton::clicked, this, &CSignInDlg::OnSignIn);
    // Both boxes accept at most kMaxTextBytes (12) bytes as encoded in the wire code page, not 12
    // characters.
    CodePageInput::Limit(*idBox_, codePage, kMaxTextBytes);
    CodePageInput::Limit(*passwordBox_, codePage, kMaxTextBytes);
    // Initialise comes last because MoveMembersIntoControls dereferences the boxes found above.
    Initialise();
}

CSignInDlg::~CSignInDlg() {
    WipeString(password_);
    WipeString(toSave_.password);
}

void CSignInDlg::SetTargets(std::string* supporterId, std::string* password) {
    idTarget_ = supporterId;
    passwordTarget_ = password;
}

void CSignInDlg::Initialise() {
    const QIcon icon = ResourceIcons::Icon(IDI_APP_LARGE);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    // One key is read from the resource strings and used for both the ID and the password.
    const std::string readKey = Resources().LoadString(IDS_CREDENTIALS_KEY, kStringBufferSize);
    id_ = saved_.LoadId(readKey);
    password_ = saved_.LoadPassword(readKey);
    // A saved value ticks its box, so credentials loaded from the store stay kept unless the
    // supporter unticks the box.
    if (!id_.empty()) {
        saveId_ = true;
    }
    if (!password_.empty()) {
        savePassword_ = true;
    }
    setWindowTitle(LoadText(IDS_APP_TITLE));
    MoveMembersIntoControls();
}

void CSignInDlg::MoveMembersIntoControls() {
    idBox_->setText(QString::fromStdString(id_));
    passwordBox_->setText(QString::fromStdString(password_));
    saveIdBox_->setChecked(saveId_);
    if (savePasswordBox_ != nullptr) {
        savePasswordBox_->setChecked(savePassword_);
    }
}

void CSignInDlg::MoveControlsIntoMembers() {
    id_ = idBox_->text().toStdString();
    // The previous password is wiped before it is overwritten with the box's text.
    WipeString(password_);
    password_ = passwordBox_->text().toStdString();
    saveId_ = saveIdBox_->isChecked();
    // Without the box in the template, the flag stays as it was loaded.
    if (savePasswordBox_ != nullptr) {
        savePassword_ = savePasswordBox_->isChecked();
    }
}

void CSignInDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // If an ID was loaded, focus goes straight to the password box.
    if (valid_ && !id_.empty()) {
        passwordBox_->setFocus(Qt::OtherFocusReason);
    }
}

void CSignInDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(palette().color(QPalette::WindowText));
    DrawLabel(painter, 20, 15, 50, QStringLiteral("Sign in"));
}

void CSignInDlg::OnSignIn() {
    MoveControlsIntoMembers();

    // problem holds a string resource id, with 0 meaning none; the ID is checked first, so when
    // both fields are empty only IDS_EMPTY_ID is shown.
    int problem = 0;
    if (id_.empty()) {
        problem = IDS_EMPTY_ID;
    } else if (password_.empty()) {
        problem = IDS_EMPTY_PASSWORD;
    }
    if (problem != 0) {
        MessageBoxes::Show(this, LoadText(IDS_APP_TITLE), LoadText(problem), QMessageBox::Ok,
                           QMessageBox::Warning);
        // The password is wiped and pushed back into the controls, which empties the password box
        // but keeps the typed ID.
        WipeString(password_);
        MoveMembersIntoControls();
        idBox_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Each target is optional; a null pointer set through SetTargets is skipped.
    if (idTarget_ != nullptr) {
        *idTarget_ = id_;
    }
    if (passwordTarget_ != nullptr) {
        *passwordTarget_ = password_;
    }
    // The password of an earlier confirmation is wiped before toSave_ is replaced; nothing is
    // saved here, only handed out through ToSave.
    WipeString(toSave_.password);
    toSave_ = {id_, saveId_, password_, savePassword_};
    done(Accepted);
}

void CSignInDlg::reject() {
    // With no console behind, EndProcess(0) is called first; QDialog::reject runs after it.
    if (!consoleBehind_) {
        processExit_.EndProcess(0);
    }
    // Only a test's exit returns, or the console behind is kept.
    QDialog::reject();
}
