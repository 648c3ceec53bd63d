#include "widgets/DialogCaption.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

QFont DialogCaptionFont(int cellHeight) {
    QFont font(QStringLiteral("Verdana"));
    font.setWeight(QFont::Bold);
    font.setPixelSize(cellHeight);
    // A pixel size is the em height; the caption's height is the whole cell,
    // so scale the em down by the face's cell-to-em ratio.
    const int measured = QFontMetrics(font).height();
    if (measured > 0) {
        const double em = static_cast<double>(cellHeight) * cellHeight / measured;
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(em))));
    }
    return font;
}

void PaintDialogCaption(QPainter& painter, const QString& text, QPoint topLeft, int cellHeight) {
    painter.save();
    const QFont font = DialogCaptionFont(cellHeight);
    painter.setFont(font);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(topLeft + QPoint(0, QFontMetrics(font).ascent()), text);
    painter.restore();
}
