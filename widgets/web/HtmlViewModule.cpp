// The entry of ConsoleHtmlView.so: the table CHtmlCtrl works the view with.

#include "widgets/HtmlViewModule.h"

#include <QQuickWindow>
#include <QWebEngineHttpRequest>
#include <utility>

#include "widgets/web/HtmlCtrlView.h"

namespace {

QWidget* Create(QWidget* parent, HtmlViewModule::NavigationCheck cancels) {
    // The web view is a Qt Quick scene. Drawn through OpenGL, it would turn
    // its whole window into an OpenGL surface: every repaint of any control,
    // the session list's many among them, would then compose the entire
    // window on the GPU, or on the CPU where OpenGL is software (llvmpipe,
    // virtual machines, remote desktops), at several milliseconds a frame.
    // Drawn in software, the page is painted like any other widget. Set
    // before the first view, which makes the first Qt Quick window. An
    // explicit QT_QUICK_BACKEND setting is left alone.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    return new HtmlCtrlView(std::move(cancels), parent);
}

void Load(QWidget* view, const QUrl& url, const HtmlViewModule::Headers& headers,
          const std::optional<QByteArray>& body) {
    auto* web = qobject_cast<HtmlCtrlView*>(view);
    if (web == nullptr) {
        return;
    }
    QWebEngineHttpRequest request(url,
                                  body ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
    for (const auto& [name, value] : headers) {
        request.setHeader(name, value);
    }
    if (body) {
        request.setPostData(*body);
    }
    web->load(request);
}

constexpr HtmlViewModule kModule{Create, Load};

}  // namespace

extern "C" __attribute__((visibility("default"))) const HtmlViewModule* ConsoleHtmlViewModule() {
    return &kModule;
}
