#pragma once

#include <QFont>
#include <QPoint>
#include <QString>

class QPainter;

// The captions and code texts the small console dialogs paint themselves:
// bold "Verdana" (or the desktop's stand-in for it) whose character cell,
// ascent plus descent, is `cellHeight` pixels high.
QFont DialogCaptionFont(int cellHeight);

// Draws `text` with the top of its character cell at `topLeft`, on a
// transparent background, and leaves the painter's font as it was.
void PaintDialogCaption(QPainter& painter, const QString& text, QPoint topLeft, int cellHeight);
