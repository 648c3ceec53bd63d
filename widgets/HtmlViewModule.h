#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

// The web view is built into a module of its own, ConsoleHtmlView.so beside
// the executable, which CHtmlCtrl loads when it makes its first view: the web
// engine and the forty-odd libraries it needs are then not loaded, linked
// and initialised before the sign-in window can show. The module and the
// program are built together; this table is all they share.
struct HtmlViewModule {
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    using NavigationCheck = std::function<bool(const QUrl&)>;

    // A new view, a child of `parent`, whose page asks `cancels` about every
    // navigation before it starts (true cancels it). The view owns its page
    // and releases it before it goes itself.
    QWidget* (*create)(QWidget* parent, NavigationCheck cancels);
    // Loads `url` in `view` (made by create) with the headers: a POST carrying
    // `body` when one is given, else a GET.
    void (*load)(QWidget* view, const QUrl& url, const Headers& headers,
                 const std::optional<QByteArray>& body);
};

// The module's file, beside the executable, and its one exported function,
// which returns the table.
inline constexpr char kHtmlViewModuleFile[] = "ConsoleHtmlView.so";
inline constexpr char kHtmlViewModuleEntry[] = "ConsoleHtmlViewModule";
using HtmlViewModuleEntry = const HtmlViewModule* (*)();
