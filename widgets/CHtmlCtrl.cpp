#include "widgets/CHtmlCtrl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLayout>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>
#include <QWidget>
#include <cstdio>

#include "platform/Files.h"
#include "platform/qt/ControlId.h"
#include "widgets/HtmlViewModule.h"

QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

void SwitchSandboxOffForRoot() {
    // Chromium's sandbox cannot start for root; anyone else keeps it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

// The web engine cannot start without an OpenGL context that the application
// shares with it, even though its page is drawn in software. Qt makes one
// when the application starts if Qt::AA_ShareOpenGLContexts is set, loading
// the OpenGL driver a tenth of a second or more before the sign-in window
// could show; it is made here instead, just before the engine is loaded, in
// the same way (Qt's own functions from its qopenglcontext_p.h, not
// installed as a header).
void ShareAnOpenGLContext() {
    if (qt_gl_global_share_context() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

// The module, loaded once and kept: the web engine cannot be unloaded.
const HtmlViewModule* Module() {
    static const HtmlViewModule* const module = []() -> const HtmlViewModule* {
        ShareAnOpenGLContext();
        const std::string path = (ExecutablePath().parent_path() / kHtmlViewModuleFile).string();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry =
            handle != nullptr
                ? reinterpret_cast<HtmlViewModuleEntry>(::dlsym(handle, kHtmlViewModuleEntry))
                : nullptr;
        if (entry == nullptr) {
            const char* reason = ::dlerror();
            static_cast<void>(std::fprintf(stderr, "The web page cannot be shown: %s\n",
                                           reason != nullptr ? reason : path.c_str()));
            return nullptr;
        }
        return entry();
    }();
    return module;
}

}  // namespace

CHtmlCtrl::CHtmlCtrl() = default;

CHtmlCtrl::~CHtmlCtrl() = default;

void CHtmlCtrl::PrepareProcess() {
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

    const HtmlViewModule* module = Module();
    if (module == nullptr) {
        return false;
    }
    QWidget* container = placeholder->parentWidget();
    // After this object is gone every navigation proceeds.
    QWidget* view = module->create(container, [self = QPointer<CHtmlCtrl>(this)](const QUrl& url) {
        return !self.isNull() && self->BeforeNavigate(url);
    });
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
    HtmlViewModule::Headers headers;
    const QStringList lines = extraHeaders.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString name = line.left(colon).trimmed();
        if (colon <= 0 || name.isEmpty()) {
            continue;
        }
        headers.append({name.toLatin1(), line.mid(colon + 1).trimmed().toUtf8()});
    }
    Module()->load(view_.data(), url, headers, body);
    return true;
}

QWidget* CHtmlCtrl::View() const {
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
