/*
 * Runs the program from start-up to the console. Initialise runs the start-up sequence and loads
 * the wire code page, then repeats RunAttempt until signedIn is set, and only then shows the
 * console modally. Each attempt takes a token from a URI or a hand-over window, or else asks
 * through a sign-in dialog. It then runs a connect progress dialog, whose step code picks success,
 * another round, a failure message or the end of the process. While the console is open, the
 * reconnect methods restore credentials or run the loop again with consoleBehind_ set.
 */
#include "app/CConsoleApp.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>
#include <cstdio>

#include "app/CConnectProgressDlg.h"
#include "app/CSignInDlg.h"
#include "app/ConsolePeer.h"
#include "app/HandoverSearch.h"
#include "app/KeyringProxyAuthenticator.h"
#include "app/StartupSequence.h"
#include "console/AccessCodeRequestListener.h"
#include "console/CConsoleDlg.h"
#include "console/ConsoleEventBridge.h"
#include "console/ConsoleSettings.h"
#include "console/CustomerAlerts.h"
#include "console/WaitingTrayIcon.h"
#include "platform/LogFile.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "resources/ResourceIds.h"

namespace {

QString LoadText(int id) {
    return QString::fromStdString(Resources().LoadString(id, CConsoleApp::kMessageBufferSize));
}

}  // namespace

CConsoleApp::CConsoleApp(ProcessExit& processExit, Registry& registry,
                         std::unique_ptr<WindowSystem> windows)
    : exit_(processExit),
      registry_(registry),
      windows_(std::move(windows)),
      journal_(std::make_unique<LogFile>(LogFile::DefaultPath())),
      client_(exit_) {
    // Every attempt the client makes is recorded in the journal; SetVerbose only changes whether
    // the journal also prints them.
    client_.SetJournal(&journal_);
}

void CConsoleApp::SetVerbose(bool verbose) {
    journal_.SetMirror(verbose ? stderr : nullptr);
}

// The broken and timed-out cases apply only to the version check and sign-in. For example,
// StepVersion with Broken gives IDS_CONNECTION_BROKEN, but StepConnect with Broken falls to the
// switch and gives IDS_CONNECT_FAILED. Any other step, StepDone included, gives 0.
int CConsoleApp::FailureMessage(int step, StepFailure failure) {
    if (step == StepVersion || step == StepSignIn) {
        if (failure == StepFailure::Broken) {
            return IDS_CONNECTION_BROKEN;
        }
        if (failure == StepFailure::TimedOut) {
            return IDS_CONNECTION_TIMED_OUT;
        }
    }
    switch (step) {
        case StepConnect:
            return IDS_CONNECT_FAILED;
        case StepVersion:
            return IDS_VERSION_FAILED;
        case StepSignIn:
            return IDS_SIGN_IN_FAILED;
        default:
            return 0;
    }
}

CConsoleApp::~CConsoleApp() = default;

// Returns 0 on both paths; the loop's result only decides whether the console is shown.
int CConsoleApp::Initialise(const std::filesystem::path& programFolder) {
    programFolder_ = programFolder;
    StartupSequence::Run(programFolder, Resources());
    LoadCodePage();
    if (!RunSignInLoop()) {
        return 0;
    }
    ShowConsole();
    return 0;
}

void CConsoleApp::LoadCodePage() {
    std::string problem;
    client_.SetCodePage(WireCodePage::FromRegistry(
        registry_, Resources().LoadString(IDS_CREDENTIALS_KEY, kMessageBufferSize), &problem));
    // The code page is set even when FromRegistry reports a problem; the problem is only printed.
    if (!problem.empty()) {
        static_cast<void>(std::fprintf(stderr, "%s\n", problem.c_str()));
    }
}

void CConsoleApp::FindHandover() {
    // A URI's token wins over a hand-over window, which is then left alone.
    if (uriToken_) {
        // Resetting after the move means the URI token is used by one attempt only; the next round
        // searches for windows again.
        accessToken = std::move(*uriToken_);
        uriToken_.reset();
        handoverWindow = 0;
        attemptHandedOver_ = true;
        return;
    }
    // attemptHandedOver_ is set only when the search returned a nonzero window, even if it
    // returned a token.
    const auto result = HandoverSearch::Find(
        *windows_, Resources().LoadString(IDS_APP_TITLE, HandoverSearch::kAppTitleBufferSize));
    accessToken = result.accessToken;
    handoverWindow = result.handoverWindow;
    attemptHandedOver_ = handoverWindow != 0;
}

void CConsoleApp::HandOverToken(std::string token) {
    // Once signedIn is nonzero, the token is dropped and no sign-in dialog is closed.
    if (signedIn != 0) {
        return;
    }
    uriToken_ = std::move(token);
    if (signInDialog_ != nullptr) {
        // Not the dialog's own cancel, which would end the program: the
        // attempt just goes round to take the token.
        signInDialog_->done(QDialog::Rejected);
    }
}

bool CConsoleApp::RunSignInLoop() {
    // A round that returns true without setting signedIn goes round again. That happens after a
    // failed or cancelled connect, or a token handed over while the dialog was up.
    while (signedIn == 0) {
        if (!RunAttempt()) {
            return false;
        }
    }
    return true;
}

bool CConsoleApp::RunAttempt() {
    FindHandover();
    // What the sign-in dialog asks to keep; saved only once the relay has
    // accepted the credentials.
    SavedCredentials::Choice toSave;
    // The guard runs on every return below, so the password kept for saving is wiped whether it
    // was saved or not.
    const auto wipe = qScopeGuard([&toSave] { WipeString(toSave.password); });
    // With no token, the dialog writes the entered id and password straight into supporterId and
    // password through SetTargets.
    if (accessToken.empty()) {
        CSignInDlg signIn(registry_, exit_, client_.CodePage(), {}, secrets_);
        if (!signIn.IsValid()) {
            // Without its template the dialog cannot be shown; going round
            // the loop again would fail the same way for ever.
            static_cast<void>(std::fprintf(
                stderr,
                "The sign-in dialog (template %d) is missing from the resource library "
                "ConsoleRes.dll; the console cannot start.\n",
                IDD_SIGN_IN));
            MessageBoxes::Show(nullptr,
                               LoadText(IDS_APP_TITLE).isEmpty() ? QStringLiteral("Console")
                                                                 : LoadText(IDS_APP_TITLE),
                               QStringLiteral("The sign-in dialog is missing from the resource "
                                              "library ConsoleRes.dll. Please reinstall the "
                                              "console."),
                               QMessageBox::Ok, QMessageBox::Critical);
            exit_.EndProcess(kMissingTemplateStatus);
            return false;
        }
        signIn.SetTargets(&supporterId, &password);
        signIn.SetConsoleBehind(consoleBehind_);
        signInDialog_ = &signIn;
        const int answer = ModalRun::Exec(signIn);
        signInDialog_ = nullptr;
        // Checked before the token, so an ended process stops even if a token arrived meanwhile.
        if (exit_.Ended()) {
            return false;
        }
        // HandOverToken closed the dialog with Rejected. Returning true here keeps that from
        // counting as a cancel, and FindHandover takes the token next round.
        if (uriToken_) {
            return true;  // handed over while the dialog was shown
        }
        if (answer == QDialog::Rejected) {
            return false;  // cancelled, back to the console behind it
        }
        toSave = signIn.ToSave();
    }
    client_.SetCredentials(supporterId, password, accessToken);

    int result = 0;
    {
        CConnectProgressDlg progress(client_, secrets_);
        activeProgressDialog = &progress;
        // A progress dialog without its template counts as a failed connect, so the connect-failed
        // message is shown.
        result = progress.IsValid() ? ModalRun::Exec(progress) : StepConnect;
        activeProgressDialog = nullptr;
    }

    switch (result) {
        case StepConnect:
        case StepVersion:
        case StepSignIn:
            break;
        // Credentials are saved only here, after the relay accepted them. toSave.id stays empty
        // when no dialog was shown or it asked to keep nothing.
        case StepDone:
            signedIn = 1;
            if (!toSave.id.empty()) {
                SavedCredentials(registry_, client_.CodePage(), secrets_).Save(toSave);
            }
            return true;
        // A cancelled progress dialog goes round for another attempt, not out of the loop.
        case StepCancelled:
            return true;
        // Any result other than the five step codes ends the process with status 0.
        default:
            exit_.EndProcess(0);
            return false;
    }
    // For example, result StepSignIn with LastFailure TimedOut shows IDS_CONNECTION_TIMED_OUT.
    ShowFailure(FailureMessage(result, client_.LastFailure()));
    // Posts a quit with status 0 rather than returning false; this round still returns true.
    if (attemptHandedOver_) {
        ModalRun::PostQuit(0);
    }
    return true;
}

void CConsoleApp::ShowFailure(int stringId) {
    MessageBoxes::Show(nullptr, LoadText(IDS_APP_TITLE), LoadText(stringId),
                       QString::fromStdString(client_.LastAttempt().Format()), QMessageBox::Ok,
                       QMessageBox::Warning);
}

// The bridge is made before the reconnector and before the client gets it as its console. The peer
// is told last, once all is wired. The reconnector, tray, alerts and request listener live only
// while the console runs.
void CConsoleApp::ShowConsole() {
    CConsoleDlg console;
    if (!console.IsValid()) {
        static_cast<void>(std::fprintf(stderr,
                                       "The console window (template %d) is missing from the "
                                       "resource library ConsoleRes.dll.\n",
                                       IDD_CONSOLE));
        exit_.EndProcess(kMissingTemplateStatus);
        return;
    }
    console.SetProgramFolder(programFolder_);
    console.SetReplySink(this);
    console.AttachSession(client_, sessions_);
    const AccessCodeRequestListener requests(console);
    ConsoleSettings settings(registry_,
                             Resources().LoadString(IDS_CREDENTIALS_KEY, kMessageBufferSize));
    console.UseSettings(settings);
    std::unique_ptr<CustomerAlerts> alerts;
    if (notifier_ != nullptr) {
        alerts = std::make_unique<CustomerAlerts>(console, sessions_, *notifier_, settings);
        console.OptionsMenu().addAction(&alerts->NotificationsAction());
    }
    WaitingTrayIcon tray(console.Waiting());
    QObject::connect(&tray, &WaitingTrayIcon::ShowRequested, &console, &CConsoleDlg::BringUp);
    QObject::connect(&tray, &WaitingTrayIcon::NewSessionRequested, &console, [&console] {
        console.BringUp();
        console.OnCreate();
    });
    QObject::connect(&tray, &WaitingTrayIcon::QuitRequested, &console, &QWidget::close);
    tray.Show();
    bridge_ = std::make_unique<ConsoleEventBridge>(console);
    const ConsoleReconnector reconnector(client_, console, *bridge_, *this, reconnectLimits_);
    client_.SetConsole(bridge_.get());
    if (peer_ != nullptr) {
        peer_->ConsoleChanged(&console);
    }
    ModalRun::Exec(console);
    // The receive thread ends the process on its own; this loop checks the atomic ended flag every
    // 50 ms and keeps serving events until it is set.
    if (console.EndingForServer()) {
        // The server ended the session: the receive thread shows its notice
        // through the bridge and then ends the process; keep serving it.
        QEventLoop untilEnded;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &untilEnded, [&] {
            if (exit_.Ended()) {
                untilEnded.quit();
            }
        });
        poll.start(50);
        untilEnded.exec();
    }
    if (peer_ != nullptr) {
        peer_->ConsoleChanged(nullptr);
    }
    // From here on events find no console: the receive thread must not wait
    // for a window that is going away.
    bridge_->Close();
}

// Returns false when the client signs in by token. Otherwise it hands the client the stored id and
// password again.
bool CConsoleApp::RestoreCredentials() {
    if (client_.SignsInByToken()) {
        return false;  // a token is used once
    }
    client_.SetCredentials(supporterId, password, accessToken);
    return true;
}

bool CConsoleApp::SignInAgain(int messageId) {
    if (messageId != 0) {
        ShowFailure(messageId);
    }
    // Resetting signedIn lets the loop run. The rollback sets consoleBehind_ only for this call,
    // so the sign-in dialogs shown meanwhile know a console is open.
    signedIn = 0;
    const QScopedValueRollback behind(consoleBehind_, true);
    return RunSignInLoop();
}

std::shared_ptr<ConnectionAttempt> CConsoleApp::NewAttempt() {
    // No prompt is given to the attempt or its authenticator, so proxy credentials can come only
    // from the keyring.
    return std::make_shared<ConnectionAttempt>(
        nullptr, std::make_shared<KeyringProxyAuthenticator>(secrets_, nullptr));
}

void CConsoleApp::SendAccessCodeReply(WindowHandle requester, std::int32_t code) {
    if (peer_ != nullptr && peer_->OwnsRequester(requester)) {
        peer_->SendAccessCodeReply(requester, code);
        return;
    }
    // The int32 code is converted modulo 2^32, so -1 is sent as 4294967295.
    windows_->SendClientMessage(requester, kAccessCodeReplyMessage,
                                static_cast<std::uint32_t>(code));
}
