#include "app/CConnectProgressDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "app/CProxyLoginDlg.h"
#include "app/KeyringProxyAuthenticator.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "platform/qt/ResourceIcons.h"
#include "platform/qt/UiCallGate.h"
#include "platform/qt/UiThread.h"
#include "protocol/CSessionClient.h"
#include "protocol/ConnectionAttempt.h"
#include "resources/ResourceIds.h"

namespace {

struct StepPresentation {
    int step;
    int barPosition;
    int textId;
};

constexpr StepPresentation kPresentations[] = {
    {StepConnect, 20, IDS_PROGRESS_CONNECT},
    {StepVersion, 40, IDS_PROGRESS_VERSION},
    {StepSignIn, 60, IDS_PROGRESS_SIGN_IN},
    {StepDone, 80, IDS_PROGRESS_DONE},
};

}  // namespace

// The worker's hold on the dialog. It outlives the dialog when the worker
// does; the dialog is reached only through the gate, on the UI thread, and
// only while the gate is open. Deleted on the UI thread, where its gate lives.
class CConnectProgressDlg::WorkerLink final : public SignInPrompt, public ProxyLoginPrompt {
public:
    explicit WorkerLink(CConnectProgressDlg* dialog) : dialog_(dialog) {}

    static std::shared_ptr<WorkerLink> Make(CConnectProgressDlg* dialog) {
        return {new WorkerLink(dialog), [](WorkerLink* link) {
                    if (UiThread::IsCurrent() || !UiThread::Post([link] { delete link; })) {
                        delete link;
                    }
                }};
    }

    // Runs `call` with the dialog on the UI thread and waits for it; false,
    // with nothing run, once the dialog has ended.
    bool Call(const std::function<void(CConnectProgressDlg&)>& call) {
        return gate_.Call([this, &call] {
            if (!dialog_.isNull()) {
                call(*dialog_);
            }
        });
    }
    // Waits; false when the dialog ended meanwhile.
    bool Sleep(int milliseconds) { return gate_.Sleep(milliseconds); }
    void Close() { gate_.Close(); }

    // Asked from the worker in a box owned by the dialog; declined when the
    // dialog has ended.
    bool ConfirmSignIn(const std::string& question) override {
        bool confirmed = false;
        Call([&](CConnectProgressDlg& dialog) {
            confirmed = MessageBoxes::Show(&dialog, QString(), QString::fromStdString(question),
                                           QMessageBox::Ok | QMessageBox::Cancel,
                                           QMessageBox::Question) == QMessageBox::Ok;
        });
        return confirmed;
    }

    // Asked from the worker in a dialog owned by the progress dialog; nullopt
    // when the user gives up or the dialog has ended.
    std::optional<ProxyLoginAnswer> AskProxyLogin(const ProxyLoginRequest& request) override {
        std::optional<ProxyLoginAnswer> answer;
        Call([&](CConnectProgressDlg& dialog) { answer = dialog.AskProxyLogin(request); });
        return answer;
    }

private:
    UiCallGate gate_;
    QPointer<CConnectProgressDlg> dialog_;  // UI thread only
};

CConnectProgressDlg::CConnectProgressDlg(CSessionClient& client, SecretStore* proxySecrets)
    : client_(client),
      link_(WorkerLink::Make(this)),
      attempt_(std::make_shared<ConnectionAttempt>(
          link_, std::make_shared<KeyringProxyAuthenticator>(proxySecrets, link_))) {
    valid_ = DialogTemplate::Apply(IDD_CONNECT_PROGRESS, *this);
    status_ = FindControl<QLabel>(this, kStatusText);
    bar_ = FindControl<QProgressBar>(this, kProgressBar);
    activity_ = FindControl<QLabel>(this, kActivityText);
    auto* cancel = FindControl<QPushButton>(this, kCancelButton);
    valid_ = valid_ && status_ != nullptr && bar_ != nullptr && activity_ != nullptr &&
             cancel != nullptr;
    if (!valid_) {
        return;
    }
    connect(cancel, &QPushButton::clicked, this, &CConnectProgressDlg::OnCancel);
    activityTimer_ = new QTimer(this);
    activityTimer_->setInterval(kActivityIntervalMilliseconds);
    connect(activityTimer_, &QTimer::timeout, this, &CConnectProgressDlg::ShowActivity);

    const QIcon icon = ResourceIcons::Icon(IDI_APP_LARGE);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    bar_->setRange(0, 100);
    bar_->setValue(0);
    status_->setText(QStringLiteral("Preparing connection..."));
}

CConnectProgressDlg::~CConnectProgressDlg() {
    // Never waits for the worker: it finds the gate closed and stops.
    link_->Close();
    if (started_ && !finalReport_) {
        client_.CancelAttempt(*attempt_);
    }
}

void CConnectProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (valid_ && !started_) {
        started_ = true;
        activityTimer_->start();
        client_.StartAttempt(attempt_,
                             [&client = client_, link = link_] { RunSteps(client, *link); });
    }
}

void CConnectProgressDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(palette().color(QPalette::WindowText));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.drawText(QRect(15, 50, width() - 15, 40), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Connecting..."));
}

// On the worker thread; reaches the dialog only through `link`.
void CConnectProgressDlg::RunSteps(CSessionClient& client, WorkerLink& link) {
    const auto report = [&link](int step) {
        link.Call([step](CConnectProgressDlg& dialog) { dialog.ShowProgress(step); });
    };
    const auto fail = [&link](int step) {
        link.Call([step](CConnectProgressDlg& dialog) { dialog.EndWith(step); });
    };
    report(StepConnect);
    if (!client.Connect()) {
        fail(StepConnect);
        return;
    }
    if (!link.Sleep(kPauseMilliseconds)) {
        return;
    }
    report(StepVersion);
    if (!client.CheckVersion()) {
        fail(StepVersion);
        return;
    }
    if (!link.Sleep(kPauseMilliseconds)) {
        return;
    }
    report(StepSignIn);
    if (!client.SignIn()) {
        fail(StepSignIn);
        return;
    }
    // Signed in: the remaining pause is for the eye only, a cancel no longer
    // ends the attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMilliseconds));
    report(StepDone);
}

void CConnectProgressDlg::ShowProgress(int step) {
    for (const auto& presentation : kPresentations) {
        if (presentation.step != step) {
            continue;
        }
        status_->setText(
            QString::fromStdString(Resources().LoadString(presentation.textId, kStatusBufferSize)));
        bar_->setValue(presentation.barPosition);
        if (step == StepDone) {
            EndWith(StepDone);
        }
    }
}

std::optional<ProxyLoginAnswer> CConnectProgressDlg::AskProxyLogin(
    const ProxyLoginRequest& request) {
    CProxyLoginDlg prompt(request, this);
    proxyLogin_ = &prompt;
    auto answer = prompt.Ask();
    proxyLogin_ = nullptr;
    if (!answer && !ended_ && !ModalRun::QuitPending()) {
        OnCancel();  // the user gave up the prompt: the attempt with it
    }
    return answer;
}

void CConnectProgressDlg::ShowActivity() {
    const ConnectionRecord::Activity now = client_.AttemptRecord().Current();
    if (!now.waiting) {
        activity_->clear();
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.waited).count();
    const std::string what = now.trying ? "Trying " + now.route.Describe()
                                        : "Waiting for the relay server (" + now.step + ")";
    activity_->setText(QString::fromStdString(what + ": " + std::to_string(seconds) + " s"));
}

void CConnectProgressDlg::EndWith(int step) {
    finalReport_ = true;
    done(step);
}

void CConnectProgressDlg::OnCancel() {
    if (started_ && !client_.CancelAttempt(*attempt_)) {
        return;  // signed in already: StepDone is on its way
    }
    done(StepCancelled);
}

void CConnectProgressDlg::reject() {
    OnCancel();
}

void CConnectProgressDlg::done(int result) {
    ended_ = true;
    link_->Close();
    if (proxyLogin_ != nullptr) {
        proxyLogin_->reject();
    }
    // Ended while a step may still run (a cancel, a quit request): give the
    // attempt up. An attempt that has signed in stays signed in.
    if (started_ && !finalReport_) {
        client_.CancelAttempt(*attempt_);
    }
    QDialog::done(result);
}
