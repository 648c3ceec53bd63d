// The embedded web view against an HTTP server of the test's own on
// loopback: creation in place of a placeholder, POST navigation, "app:"
// interception and release.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/qt/ControlId.h"
#include "support/ScratchFolder.h"
#include "widgets/CHtmlCtrl.h"

// Runs CHtmlCtrl::PrepareProcess. When HTML_CTRL_TEST_REPORT_SANDBOX is set, it prints what that
// left in QTWEBENGINE_DISABLE_SANDBOX and exits with 0. This is how a child started by the sandbox
// test reports and stops instead of going on.
extern "C" void PrepareQtTestProcess() {
    CHtmlCtrl::PrepareProcess();
    // Started by the sandbox test below: tell what the preparation left of
    // the sandbox switch, and stop.
    if (std::getenv("HTML_CTRL_TEST_REPORT_SANDBOX") != nullptr) {
        const char* value = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
        std::printf("sandbox switch: %s\n", value != nullptr ? value : "(unset)");
        std::exit(0);
    }
}

namespace {

// kPlaceholderId is the id the placeholder gets through ControlName, and the one CreateFromStatic
// and FindControl look up. kWaitMs caps each wait for a page load or a command at 20 s.
constexpr int kPlaceholderId = 1023;
constexpr int kWaitMs = 20000;

// The control's view as what the module makes it: a web engine view.
QWebEngineView* WebView(const CHtmlCtrl& ctrl) {
    // qobject_cast gives null when the view is missing or is not a QWebEngineView, and callers
    // assert that it is not null.
    return qobject_cast<QWebEngineView*>(ctrl.View());
}

class RecordingHtmlCtrl : public CHtmlCtrl {
public:
    // Each command passed to OnAppCommand, in order, so tests can check what was intercepted and
    // how many times.
    std::vector<QString> commands;

protected:
    void OnAppCommand(const QString& command) override { commands.push_back(command); }
};

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    // Keys are lower-cased header names and values are trimmed, so lookups such as "content-type"
    // work whatever case the engine sends.
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// A minimal HTTP/1.0 server on 127.0.0.1 that records every request and
// answers each with a page of links.
class LoopbackHttpServer : public QObject {
public:
    LoopbackHttpServer() {
        // Port 0 lets the system pick a free port, which Url reads back. listening records whether
        // the listen call succeeded.
        listening = server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Each accepted socket is read through Read, and deleteLater frees it after it
                // disconnects.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl Url(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(server_.serverPort())
                        .arg(QString::fromLatin1(path)));
    }

    // Requests for pages (the engine's own favicon requests left out).
    std::vector<HttpRequest> PageRequests() const {
        // Keeps only requests whose path does not start with "/favicon", in their arrival order.
        std::vector<HttpRequest> pages;
        for (const auto& request : requests) {
            if (!request.path.startsWith("/favicon")) {
                pages.push_back(request);
            }
        }
        return pages;
    }

    bool listening = false;
    std::vector<HttpRequest> requests;

private:
    void Read(QTcpSocket* socket) {
        // Bytes build up per socket until the blank line that ends the headers. Lines are split on
        // '\n' and trimmed, which also removes '\r'. The first line gives method and path, split
        // on spaces.
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        HttpRequest request;
        const QList<QByteArray> lines = pending.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
            }
        }
        // A missing Content-Length header reads as an empty value, which converts to 0. A header
        // ending at index 200 with a length of 27 needs 231 buffered bytes before the request
        // counts as complete.
        const qsizetype length = request.headers["content-length"].toLongLong();
        if (pending.size() < headEnd + 4 + length) {
            return;  // the body is still coming
        }
        request.body = pending.mid(headEnd + 4, length);
        buffers_.erase(socket);
        requests.push_back(request);

        // The page echoes the path and carries two links: one whose whole address starts with
        // "APP:", and a relative one that has "app:" only in its query. The navigation tests click
        // these links.
        const QByteArray page = "<html><body><p>" + request.path +
                                "</p><a id='upper' href='APP:DoThing?X=1'>upper</a>"
                                "<a id='later' href='/later?next=app:x'>later</a></body></html>";
        // Connection: close together with disconnectFromHost means each request uses its own
        // connection, so one socket's buffer never holds two requests.
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    // Partial request bytes, keyed by socket; an entry is erased once its request is complete.
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// A dialog laid out the way the console's is: something above, the
// placeholder, something below.
struct PlaceholderDialog {
    PlaceholderDialog() {
        // The layout owns the labels and the button. The placeholder gets stretch 1 so that it
        // takes the extra height, and its geometry is what the view has to inherit.
        dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog.get());
        above = new QLabel(QStringLiteral("account text"));
        above->setObjectName(QStringLiteral("labelAccount_1038"));
        placeholder = new QLabel(QStringLiteral("web page"));
        placeholder->setObjectName(ControlName(u"placeholderWeb", kPlaceholderId));
        placeholder->setMinimumSize(300, 200);
        auto* below = new QPushButton(QStringLiteral("below"));
        layout->addWidget(above);
        layout->addWidget(placeholder, 1);
        layout->addWidget(below);
        dialog->resize(420, 360);
    }
    std::unique_ptr<QDialog> dialog;
    QLabel* above = nullptr;
    // A QPointer becomes null when the placeholder is destroyed, which is how the tests see it
    // being replaced.
    QPointer<QLabel> placeholder;
};

bool WaitForLoad(QWebEngineView& view, const QUrl& expected) {
    // Polls the event loop until the view shows the expected address and has finished loading.
    // Returns false after kWaitMs.
    return QTest::qWaitFor([&] { return view.url() == expected && !view.page()->isLoading(); },
                           kWaitMs);
}

}  // namespace

// BeforeNavigate returns true (cancel) only when the address starts with "app:" in any letter
// case, and passes the rest, case and percent escapes unchanged, to OnAppCommand once. "apps:",
// "ap:" and "app:" inside a query are not intercepted.
TEST(CHtmlCtrlTest, OnlyAddressesBeginningWithAppAreCancelled) {
    const struct {
        const char* address;
        bool cancelled;
        const char* command;
    } cases[] = {
        {"app:Refresh", true, "Refresh"},
        {"APP:DoThing?X=1", true, "DoThing?X=1"},  // any letter case; the rest keeps its case
        {"aPp:", true, ""},
        {"app:Two%20Words", true, "Two%20Words"},
        {"http://127.0.0.1/later?next=app:x", false, nullptr},
        {"apps:x", false, nullptr},
        {"ap:x", false, nullptr},
    };
    RecordingHtmlCtrl ctrl;
    for (const auto& c : cases) {
        ctrl.commands.clear();
        EXPECT_EQ(ctrl.BeforeNavigate(QUrl(QString::fromLatin1(c.address))), c.cancelled)
            << c.address;
        if (c.cancelled) {
            ASSERT_EQ(ctrl.commands.size(), 1U) << c.address;
            EXPECT_EQ(ctrl.commands[0], QString::fromLatin1(c.command)) << c.address;
        } else {
            EXPECT_TRUE(ctrl.commands.empty()) << c.address;
        }
    }
    // A class name of "CHtmlCtrl" means the class carries its own meta-object rather than
    // reporting a base class.
    EXPECT_STREQ(CHtmlCtrl().metaObject()->className(), "CHtmlCtrl");
}

TEST(CHtmlCtrlTest, TheSandboxIsSwitchedOffForRootOnlyAndAnExplicitSettingStays) {
    // This very program, started as root and as an ordinary user, with and
    // without a setting of its own, reports what its preparation decided.
    const bool root = ::geteuid() == 0;
    ScratchFolder folder;
    // The folder and the copied program are made readable and executable by others, so the nobody
    // user can start the copy.
    std::filesystem::permissions(
        folder.Path(), std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    const auto program = folder.Path() / "html_ctrl_test";
    std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), program);
    std::filesystem::permissions(
        program, std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    const struct {
        bool asRoot;
        const char* preset;  // null: not set
        const char* expected;
    } cases[] = {
        {true, nullptr, "1"},
        {true, "0", "0"},
        {false, nullptr, "(unset)"},
        {false, "1", "1"},
    };
    for (const auto& c : cases) {
        if (c.asRoot && !root) {
            continue;  // an ordinary user cannot start it as root
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removes any inherited value, so the child sees only the case's own preset, if it has
        // one.
        environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        if (c.preset != nullptr) {
            environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"),
                               QString::fromLatin1(c.preset));
        }
        // HOME points at the scratch folder, so the child's start-up writes nothing to the real
        // user's home.
        environment.insert(QStringLiteral("HOME"), folder.Path().c_str());
        environment.insert(QStringLiteral("HTML_CTRL_TEST_REPORT_SANDBOX"), QStringLiteral("1"));
        const QString self = QString::fromStdString(program.string());
        QProcess child;
        child.setProcessEnvironment(environment);
        if (root && !c.asRoot) {
            child.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--"), self});
        } else {
            child.start(self);
        }
        // Allows up to 60 s for the child to prepare, print and exit.
        ASSERT_TRUE(child.waitForFinished(60000)) << c.expected;
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_TRUE(output.contains(QStringLiteral("sandbox switch: ") +
                                    QString::fromLatin1(c.expected) + QLatin1Char('\n')))
            << (c.asRoot ? "root" : "ordinary user") << ", set to "
            << (c.preset != nullptr ? c.preset : "nothing") << ": " << output.toStdString();
    }
}

// Creation fails for an unknown id (4242) and for a null parent, and neither failure adds a child
// or removes the placeholder. After that, success replaces the placeholder in place: same parent,
// same id, same layout slot and, once the layout has run, same geometry. A second call fails.
TEST(CHtmlCtrlTest, CreateFromStaticTakesThePlaceholdersPlaceOrFailsWithoutChange) {
    PlaceholderDialog form;
    CHtmlCtrl ctrl;
    const int childrenBefore = static_cast<int>(form.dialog->children().size());
    EXPECT_FALSE(ctrl.CreateFromStatic(4242, form.dialog.get()));
    EXPECT_FALSE(ctrl.CreateFromStatic(kPlaceholderId, nullptr));
    EXPECT_EQ(ctrl.View(), nullptr);
    EXPECT_EQ(static_cast<int>(form.dialog->children().size()), childrenBefore);
    EXPECT_FALSE(form.placeholder.isNull());

    form.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.dialog.get()));
    const QRect placeholderGeometry = form.placeholder->geometry();
    auto* layout = form.dialog->layout();
    const int placeholderIndex = layout->indexOf(form.placeholder.data());

    ASSERT_TRUE(ctrl.CreateFromStatic(kPlaceholderId, form.dialog.get()));
    QWebEngineView* view = WebView(ctrl);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(form.placeholder.isNull());  // destroyed
    EXPECT_EQ(FindControl<QWidget>(form.dialog.get(), kPlaceholderId), view);
    EXPECT_EQ(view->parentWidget(), form.dialog.get());
    EXPECT_EQ(layout->indexOf(view), placeholderIndex);
    layout->activate();
    EXPECT_EQ(view->geometry(), placeholderGeometry);
    EXPECT_TRUE(view->isVisible());

    EXPECT_FALSE(ctrl.CreateFromStatic(kPlaceholderId, form.dialog.get()));  // only once
    ctrl.SetVisible(false);
    EXPECT_FALSE(view->isVisible());
}

TEST(CHtmlCtrlTest, APostNavigationCarriesItsHeaderAndBody) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listening);
    PlaceholderDialog form;
    CHtmlCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateFromStatic(kPlaceholderId, form.dialog.get()));
    form.dialog->show();

    const QUrl url = server.Url("/console/login");
    // Navigating with a header and a body must produce a POST carrying that header and body.
    // Without a body it is a GET, and an empty address is refused.
    ASSERT_TRUE(ctrl.Navigate(url,
                              QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n"),
                              QByteArray("userid=sup1&pw=jkvbSwuQnioi")));
    ASSERT_TRUE(WaitForLoad(*WebView(ctrl), url));
    const auto pages = server.PageRequests();
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0].method, QByteArray("POST"));
    EXPECT_EQ(pages[0].path, QByteArray("/console/login"));
    EXPECT_EQ(pages[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(pages[0].body, QByteArray("userid=sup1&pw=jkvbSwuQnioi"));

    // Without a body it is a GET.
    const QUrl second = server.Url("/plain");
    ASSERT_TRUE(ctrl.Navigate(second));
    ASSERT_TRUE(WaitForLoad(*WebView(ctrl), second));
    ASSERT_EQ(server.PageRequests().size(), 2U);
    EXPECT_EQ(server.PageRequests()[1].method, QByteArray("GET"));
    EXPECT_TRUE(server.PageRequests()[1].body.isEmpty());

    EXPECT_FALSE(ctrl.Navigate(QUrl()));
}

// Three routes to an "app:" address: a clicked link in capitals, a script navigation in mixed
// case, and a direct Navigate. Each must record its command exactly once, keep the start page and
// send no new request to the server.
TEST(CHtmlCtrlTest, AppAddressesAreCancelledAndOthersLoad) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listening);
    PlaceholderDialog form;
    RecordingHtmlCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateFromStatic(kPlaceholderId, form.dialog.get()));
    form.dialog->show();
    QWebEngineView& view = *WebView(ctrl);
    const QUrl start = server.Url("/start");
    ASSERT_TRUE(ctrl.Navigate(start));
    ASSERT_TRUE(WaitForLoad(view, start));

    // A link in the page, in capitals; a script's navigation in mixed case;
    // an address typed in. Each reaches OnAppCommand and the page stays.
    const struct {
        std::function<void()> navigate;
        const char* command;
    } cases[] = {
        {[&] {
             view.page()->runJavaScript(
                 QStringLiteral("document.getElementById('upper').click();"));
         },
         "DoThing?X=1"},
        {[&] { view.page()->runJavaScript(QStringLiteral("window.location = 'aPp:Zz';")); }, "Zz"},
        {[&] { ctrl.Navigate(QUrl(QStringLiteral("app:"))); }, ""},
    };
    for (const auto& c : cases) {
        ctrl.commands.clear();
        c.navigate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ctrl.commands.empty(); }, kWaitMs)) << c.command;
        // Gives a navigation that should have been cancelled time to reach the server or change
        // the address before the checks run.
        QTest::qWait(300);  // time for a navigation that should not happen
        ASSERT_EQ(ctrl.commands.size(), 1U) << c.command;
        EXPECT_EQ(ctrl.commands[0], QString::fromLatin1(c.command));
        EXPECT_EQ(view.url(), start) << c.command;
        EXPECT_EQ(server.PageRequests().size(), 1U) << c.command;
    }

    // "app:" later in the address is an ordinary link.
    ctrl.commands.clear();
    // The "later" link has "app:" only in its query, so it loads as an ordinary page, records no
    // command, and becomes the server's second request.
    view.page()->runJavaScript(QStringLiteral("document.getElementById('later').click();"));
    const QUrl later = server.Url("/later?next=app:x");
    ASSERT_TRUE(WaitForLoad(view, later));
    EXPECT_TRUE(ctrl.commands.empty());
    ASSERT_EQ(server.PageRequests().size(), 2U);
    EXPECT_EQ(server.PageRequests()[1].path, QByteArray("/later?next=app:x"));
}

TEST(CHtmlCtrlTest, ClosingTheDialogReleasesThePageBeforeTheViewAndKeepsTheObject) {
    PlaceholderDialog form;
    auto ctrl = std::make_unique<CHtmlCtrl>();
    ASSERT_TRUE(ctrl->CreateFromStatic(kPlaceholderId, form.dialog.get()));
    std::vector<const char*> order;
    // The destroyed signals record the order in which page and view go away when the dialog is
    // deleted.
    QObject::connect(WebView(*ctrl)->page(), &QObject::destroyed, [&] { order.push_back("page"); });
    QObject::connect(ctrl->View(), &QObject::destroyed, [&] { order.push_back("view"); });

    // Deleting the dialog deletes the view it owns. The page must go first, then the view, and the
    // control object must stay alive.
    form.dialog.reset();
    ASSERT_EQ(order.size(), 2U);
    EXPECT_STREQ(order[0], "page");
    EXPECT_STREQ(order[1], "view");
    // The object outlives its window and knows it has none.
    EXPECT_EQ(ctrl->View(), nullptr);
    // With no view left, Navigate fails instead of touching the destroyed window. The later reset
    // checks that destroying the control after its window does not fail either.
    EXPECT_FALSE(ctrl->Navigate(QUrl(QStringLiteral("http://127.0.0.1/"))));
    ctrl.reset();
}
