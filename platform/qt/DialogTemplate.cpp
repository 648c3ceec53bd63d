#include "platform/qt/DialogTemplate.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QUiLoader>
#include <optional>

#include "platform/ResourceLibrary.h"

namespace {

// QUiLoader builds a new root widget for every document. To build a template
// into a dialog object that already exists (the dialog classes derive from
// QDialog and load their template in their constructor), the loader hands out
// that object when it is asked for the root.
class TemplateLoader : public QUiLoader {
public:
    TemplateLoader(QWidget* existingRoot, const DialogTemplate::WidgetFactory& factory)
        : existingRoot_(existingRoot), factory_(factory) {}

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (existingRoot_ != nullptr && !rootHandedOut_) {
            rootHandedOut_ = true;
            // The root's class must be the target's own class or a base of it,
            // or its properties and connections would not fit.
            if (!existingRoot_->inherits(className.toLatin1().constData())) {
                return nullptr;
            }
            // The template's connections name their receiver by object name.
            if (existingRoot_->objectName().isEmpty()) {
                existingRoot_->setObjectName(name);
            }
            return existingRoot_;
        }
        if (factory_) {
            if (QWidget* made = factory_(className, parent)) {
                made->setObjectName(name);
                return made;
            }
        }
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    QWidget* existingRoot_;
    const DialogTemplate::WidgetFactory& factory_;
    bool rootHandedOut_ = false;
};

// QUiLoader, when it is made, loads every Designer plugin in the plugin
// folders: the web view's and Qt Quick's pull in the web engine and forty-odd
// libraries, a good part of the start-up before the sign-in window shows.
// The templates use Qt's own widgets and the factory's only, so the loader is
// made with the folders hidden from it for that moment.
class WithoutDesignerPlugins {
public:
    WithoutDesignerPlugins() : saved_(QCoreApplication::libraryPaths()) {
        QCoreApplication::setLibraryPaths({});
    }
    ~WithoutDesignerPlugins() { QCoreApplication::setLibraryPaths(saved_); }
    WithoutDesignerPlugins(const WithoutDesignerPlugins&) = delete;
    WithoutDesignerPlugins& operator=(const WithoutDesignerPlugins&) = delete;

private:
    QStringList saved_;
};

QWidget* Load(std::span<const unsigned char> document, QWidget* existingRoot, QWidget* parent,
              const DialogTemplate::WidgetFactory& factory) {
    if (document.empty()) {
        return nullptr;
    }
    // The bytes stay owned by the resource library; the buffer only reads them.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(document.data()),
                                                     static_cast<qsizetype>(document.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    std::optional<TemplateLoader> loader;
    {
        const WithoutDesignerPlugins hidden;
        loader.emplace(existingRoot, factory);
    }
    return loader->load(&buffer, parent);
}

}  // namespace

std::unique_ptr<QWidget> DialogTemplate::CreateFromBytes(std::span<const unsigned char> document,
                                                         QWidget* parent,
                                                         const WidgetFactory& factory) {
    return std::unique_ptr<QWidget>(Load(document, nullptr, parent, factory));
}

bool DialogTemplate::ApplyBytes(std::span<const unsigned char> document, QWidget& target,
                                const WidgetFactory& factory) {
    return Load(document, &target, nullptr, factory) == &target;
}

std::unique_ptr<QWidget> DialogTemplate::Create(int templateId, QWidget* parent,
                                                const WidgetFactory& factory) {
    return CreateFromBytes(Resources().LoadBytes(CONSOLE_RESOURCE_TEMPLATE, templateId), parent,
                           factory);
}

bool DialogTemplate::Apply(int templateId, QWidget& target, const WidgetFactory& factory) {
    return ApplyBytes(Resources().LoadBytes(CONSOLE_RESOURCE_TEMPLATE, templateId), target,
                      factory);
}
