#include "widgets/CHtmlCtrl.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLayout>
#include <QQuickWindow>
#include <QStringList>
#include <QWebEngineHttpRequest>
#include <QWidget>

#include "platform/qt/ControlId.h"
#include "widgets/HtmlCtrlView.h"

namespace {

void SwitchSandboxOffForRoot() {
    // Chromium's sandbox cannot start for root; anyone else keeps it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

}  // namespace

CHtmlCtrl::CHtmlCtrl() = default;

CHtmlCtrl::~CHtmlCtrl() = default;

void CHtmlCtrl::PrepareProcess() {
    if (QCoreApplication::instance() == nullptr) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    // The web view is a Qt Quick scene. Drawn through OpenGL, it would turn
    // its whole window into an OpenGL surface: every repaint of any control,
    // the session list's many among them, would then compose the entire
    // window on the GPU, or on the CPU where OpenGL is software (llvmpipe,
    // virtual machines, remote desktops), at several milliseconds a frame.
    // Drawn in software, the page is painted like any other widget. An
    // explicit QT_QUICK_BACKEND setting is left alone.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    SwitchSandboxOffForRoot();
}

bool CHtmlCtrl::CreateFromStatic(int controlId, QWidget* parentDialog) {
    if (!view_.isNull()) {
        return false;
    }
    QWidget* placeholder = FindControl<QWidget>(parentDialog, controlId);
    if (placeholder == nullptr) {
        return false;
    }
    // Too late for the OpenGL attribute here, but the engine reads the sandbox
    // setting only when it starts, with its first page.
    SwitchSandboxOffForRoot();

    QWidget* container = placeholder->parentWidget();
    auto* view = new HtmlCtrlView(*this, container);
    view->setObjectName(ControlName(u"htmlCtrl", controlId));
    view->setGeometry(placeholder->geometry());
    view->setSizePolicy(placeholder->sizePolicy());
    view->setMinimumSize(placeholder->minimumSize());
    view->setMaximumSize(placeholder->maximumSize());
    if (QLayout* layout = container != nullptr ? container->layout() : nullptr) {
        // Searches nested layouts too; the old layout item is ours to delete.
        delete layout->replaceWidget(placeholder, view);
    }
    delete placeholder;
    view->setVisible(true);
    view_ = view;
    return true;
}

bool CHtmlCtrl::Navigate(const QUrl& url, const QString& extraHeaders,
                         const std::optional<QByteArray>& body) {
    if (view_.isNull() || !url.isValid()) {
        return false;
    }
    QWebEngineHttpRequest request(url,
                                  body ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
    const QStringList lines = extraHeaders.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString name = line.left(colon).trimmed();
        if (colon <= 0 || name.isEmpty()) {
            continue;
        }
        request.setHeader(name.toLatin1(), line.mid(colon + 1).trimmed().toUtf8());
    }
    if (body) {
        request.setPostData(*body);
    }
    view_->load(request);
    return true;
}

QWebEngineView* CHtmlCtrl::View() const {
    return view_.data();
}

void CHtmlCtrl::SetVisible(bool visible) {
    if (!view_.isNull()) {
        view_->setVisible(visible);
    }
}

bool CHtmlCtrl::BeforeNavigate(const QUrl& url) {
    static constexpr QLatin1StringView kAppPrefix("app:");
    const QString address = url.toString(QUrl::FullyEncoded);
    if (!address.startsWith(kAppPrefix, Qt::CaseInsensitive)) {
        return false;
    }
    OnAppCommand(address.mid(kAppPrefix.size()));
    return true;
}

void CHtmlCtrl::OnAppCommand(const QString& /*command*/) {}
