// The console's real window on an X server: what reaches the screen.

#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QWebEngineView>
#include <QWindow>

#include "platform/qt/ControlId.h"
#include "tests/console_gui/ConsoleFixture.h"

namespace {

class ConsoleWindowTest : public ConsoleFixture {};

TEST_F(ConsoleWindowTest, TheWebPageReachesTheScreenWhileTheWindowStaysARasterSurface) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X11 platform";
    }
    Start();
    console_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console_.get()));
    auto* view = qobject_cast<QWebEngineView*>(console_->Html().View());
    ASSERT_NE(view, nullptr);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    ASSERT_TRUE(console_->Html().Navigate(
        QUrl(QStringLiteral("data:text/html,<body style='background:%2300c000'></body>"))));
    FindControl<QTabWidget>(console_.get(), CConsoleDlg::kTabs)->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 20000));

    // The page's colour as the X server has it in the window.
    const auto greenShare = [&] {
        const QPoint origin = view->mapTo(console_.get(), QPoint(0, 0));
        const QImage shown = console_->screen()
                                 ->grabWindow(console_->winId(), origin.x(), origin.y(),
                                              view->width(), view->height())
                                 .toImage();
        int green = 0;
        for (int y = 0; y < shown.height(); y += 4) {
            for (int x = 0; x < shown.width(); x += 4) {
                const QColor pixel = shown.pixelColor(x, y);
                green += pixel.green() > 150 && pixel.red() < 60 && pixel.blue() < 60 ? 1 : 0;
            }
        }
        return shown.isNull() ? 0.0 : green * 16.0 / (shown.width() * shown.height());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return greenShare() > 0.5; }, 10000)) << greenShare();
    // Drawn through OpenGL, the page would make the whole window an OpenGL
    // surface, composed anew at every repaint of any of its controls.
    EXPECT_EQ(console_->windowHandle()->surfaceType(), QSurface::RasterSurface);
}

}  // namespace
