/*
 * Builds the tray menu and wires its actions and icon clicks to the three request signals, then
 * follows WaitingCount::Changed through a single-shot timer. When the timer fires, Redraw reads
 * the current count. Only when that count differs from the one shown does it repaint the icon with
 * a badge and rewrite the tooltip.
 */
#include "console/WaitingTrayIcon.h"

#include <QPainter>

#include "console/WaitingCount.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ResourceIcons.h"
#include "resources/ResourceIds.h"

namespace {

constexpr std::size_t kTextBufferSize = 100;
constexpr int kIconSize = 64;

QString ResourceText(int id) {
    return QString::fromStdString(Resources().LoadString(id, kTextBufferSize));
}

// The program's icon with the count in a badge at its lower right; the plain
// icon when nobody waits.
QIcon DrawIcon(int count) {
    QPixmap picture = ResourceIcons::Pixmap(IDI_APP_LARGE);
    if (picture.isNull()) {
        // Without the resource icon, a plain dark cyan square is used, so a badge can still be
        // drawn.
        picture = QPixmap(kIconSize, kIconSize);
        picture.fill(Qt::darkCyan);
    }
    picture = picture.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (count > 0) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // The badge starts at 38% of the side and is 62% wide, so at 64 pixels it spans 24.32 to
        // 64 and meets the lower right corner.
        const QRectF badge(kIconSize * 0.38, kIconSize * 0.38, kIconSize * 0.62, kIconSize * 0.62);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC6, 0x28, 0x28));
        painter.drawEllipse(badge);
        QFont font = painter.font();
        font.setBold(true);
        // Counts above 99 show "99+" in a 16-pixel font; smaller counts use 21 pixels.
        font.setPixelSize(count > 99 ? kIconSize / 4 : kIconSize / 3);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter,
                         count > 99 ? QStringLiteral("99+") : QString::number(count));
    }
    return QIcon(picture);
}

}  // namespace

WaitingTrayIcon::WaitingTrayIcon(const WaitingCount& waiting, QObject* parent)
    : QObject(parent), waiting_(waiting) {
    menu_.addAction(ResourceText(IDS_TRAY_SHOW), this, &WaitingTrayIcon::ShowRequested);
    menu_.addAction(ResourceText(IDS_TRAY_NEW_SESSION), this,
                    &WaitingTrayIcon::NewSessionRequested);
    menu_.addSeparator();
    menu_.addAction(ResourceText(IDS_TRAY_QUIT), this, &WaitingTrayIcon::QuitRequested);
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    Q_EMIT ShowRequested();
                }
            });
    redraw_.setSingleShot(true);
    redraw_.setInterval(kRedrawMs);
    connect(&redraw_, &QTimer::timeout, this, &WaitingTrayIcon::Redraw);
    // A change starts the timer only when it is idle, so all changes within 250 ms end in one
    // Redraw that reads the count at that moment.
    connect(&waiting, &WaitingCount::Changed, this, [this] {
        if (!redraw_.isActive()) {
            redraw_.start();
        }
    });
    Redraw();
}

WaitingTrayIcon::~WaitingTrayIcon() = default;

bool WaitingTrayIcon::Show() {
    icon_.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void WaitingTrayIcon::Redraw() {
    const int count = waiting_.Count();
    // shownCount_ starts at -1, so the first Redraw from the constructor always draws.
    if (count == shownCount_) {
        return;
    }
    shownCount_ = count;
    icon_.setIcon(DrawIcon(count));
    const QString waiting = count == 0   ? ResourceText(IDS_TRAY_NONE_WAITING)
                            : count == 1 ? ResourceText(IDS_TRAY_ONE_WAITING)
                                         : ResourceText(IDS_NOTIFY_MANY_WAITING).arg(count);
    icon_.setToolTip(ResourceText(IDS_APP_TITLE) + QLatin1Char('\n') + waiting);
}
