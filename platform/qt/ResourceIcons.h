#pragma once

#include <QIcon>
#include <QPixmap>

// Icons of the resource library: PNG images under CONSOLE_RESOURCE_ICON.
// A missing or unreadable image gives a null pixmap and a null icon.
// UI thread only (pixmaps belong to the GUI thread).
class ResourceIcons {
public:
    static QPixmap Pixmap(int iconId);
    static QIcon Icon(int iconId);
};
