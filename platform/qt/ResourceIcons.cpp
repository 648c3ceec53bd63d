#include "platform/qt/ResourceIcons.h"

#include "platform/ResourceLibrary.h"

QPixmap ResourceIcons::Pixmap(int iconId) {
    const auto bytes = Resources().LoadBytes(CONSOLE_RESOURCE_ICON, iconId);
    QPixmap pixmap;
    if (!bytes.empty()) {
        // A failed decode leaves the pixmap null, which is the answer then.
        static_cast<void>(
            pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()), "PNG"));
    }
    return pixmap;
}

QIcon ResourceIcons::Icon(int iconId) {
    const QPixmap pixmap = Pixmap(iconId);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}
