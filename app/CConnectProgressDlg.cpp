#include "app/CConnectProgressDlg.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ResourceIcons.h"
#include "protocol/CSessionClient.h"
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

CConnectProgressDlg::CConnectProgressDlg(CSessionClient& client) : client_(client) {
    valid_ = DialogTemplate::Apply(IDD_CONNECT_PROGRESS, *this);
    status_ = FindControl<QLabel>(this, kStatusText);
    bar_ = FindControl<QProgressBar>(this, kProgressBar);
    auto* cancel = FindControl<QPushButton>(this, kCancelButton);
    valid_ = valid_ && status_ != nullptr && bar_ != nullptr && cancel != nullptr;
    if (!valid_) {
        return;
    }
    connect(cancel, &QPushButton::clicked, this, &CConnectProgressDlg::OnCancel);

    const QIcon icon = ResourceIcons::Icon(IDI_APP_LARGE);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    bar_->setRange(0, 100);
    bar_->setValue(0);
    status_->setText(QStringLiteral("Preparing connection..."));
}

CConnectProgressDlg::~CConnectProgressDlg() {
    gate_.Close();
    if (!worker_.joinable()) {
        return;
    }
    // An abandoned step may not have opened its connection yet when the
    // dialog closed it, and then opens a new one that nobody closes: keep
    // closing until the worker has given up.
    while (!workerDone_) {
        if (!finalReport_ && !signedIn_) {
            client_.Close();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker_.join();
}

void CConnectProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (valid_ && !worker_.joinable()) {
        worker_ = std::thread([this] {
            RunSteps();
            workerDone_ = true;
        });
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

void CConnectProgressDlg::RunSteps() {
    ReportProgress(StepConnect);
    if (!client_.Connect()) {
        ReportFailure(StepConnect);
        return;
    }
    if (!gate_.Sleep(kPauseMilliseconds)) {
        return;
    }
    ReportProgress(StepVersion);
    if (!client_.CheckVersion()) {
        ReportFailure(StepVersion);
        return;
    }
    if (!gate_.Sleep(kPauseMilliseconds)) {
        return;
    }
    ReportProgress(StepSignIn);
    if (!client_.SignIn()) {
        ReportFailure(StepSignIn);
        return;
    }
    signedIn_ = true;
    // Signed in: the remaining pause is for the eye only, a cancel no longer
    // ends the attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMilliseconds));
    ReportProgress(StepDone);
}

void CConnectProgressDlg::ReportProgress(int step) {
    gate_.Call([this, step] {
        for (const auto& presentation : kPresentations) {
            if (presentation.step != step) {
                continue;
            }
            status_->setText(QString::fromStdString(
                Resources().LoadString(presentation.textId, kStatusBufferSize)));
            bar_->setValue(presentation.barPosition);
            if (step == StepDone) {
                finalReport_ = true;
                done(StepDone);
            }
        }
    });
}

void CConnectProgressDlg::ReportFailure(int step) {
    gate_.Call([this, step] {
        finalReport_ = true;
        done(step);
    });
}

bool CConnectProgressDlg::ConfirmSignIn(const std::string& question) {
    bool confirmed = false;
    gate_.Call([&] {
        confirmed = MessageBoxes::Show(this, QString(), QString::fromStdString(question),
                                       QMessageBox::Ok | QMessageBox::Cancel,
                                       QMessageBox::Question) == QMessageBox::Ok;
    });
    return confirmed;
}

void CConnectProgressDlg::OnCancel() {
    if (signedIn_) {
        return;  // too late: StepDone is on its way
    }
    done(StepCancelled);
}

void CConnectProgressDlg::reject() {
    if (signedIn_) {
        return;
    }
    done(kPlatformCancel);
}

void CConnectProgressDlg::done(int result) {
    gate_.Close();
    // Closed while a step may still be running: abandon it.
    if (!finalReport_ && !signedIn_) {
        client_.Close();
    }
    QDialog::done(result);
}
