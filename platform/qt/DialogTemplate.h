#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>

// Dialog templates of the resource library: Qt Designer .ui documents stored
// under CONSOLE_RESOURCE_TEMPLATE, built into widgets with QUiLoader. Control
// IDs follow the naming convention of ControlId.h.
//
// A missing template, a document that does not parse, or a root class that
// does not fit is a failure (null or false); nothing is half-built on failure
// except as noted for Apply. UI thread only.
class DialogTemplate {
public:
    // Makes widgets of classes QUiLoader does not know (a project control in
    // a template). Returns null to leave the class to QUiLoader.
    using WidgetFactory = std::function<QWidget*(const QString& className, QWidget* parent)>;

    // A new widget tree from template `templateId`, owned by the caller (and
    // parented to `parent` when given). Null on failure.
    static std::unique_ptr<QWidget> Create(int templateId, QWidget* parent = nullptr,
                                           const WidgetFactory& factory = {});

    // Builds template `templateId` into an existing widget: the template's
    // root properties (size, title) apply to `target`, its children and
    // layout become `target`'s, and its signal connections to the root reach
    // `target` (which takes the root's object name when it has none). The
    // root's class must be `target`'s class or a base of it.
    // False on failure; a document that fails while building may leave some
    // children behind in `target`.
    static bool Apply(int templateId, QWidget& target, const WidgetFactory& factory = {});

    // The same two operations on template bytes already at hand.
    static std::unique_ptr<QWidget> CreateFromBytes(std::span<const unsigned char> document,
                                                    QWidget* parent = nullptr,
                                                    const WidgetFactory& factory = {});
    static bool ApplyBytes(std::span<const unsigned char> document, QWidget& target,
                           const WidgetFactory& factory = {});
};
