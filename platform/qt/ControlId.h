#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QWidget>

// Control IDs of dialog templates. A control's ID is part of its object name:
// a readable name, an underscore and the decimal ID, as in
// "editSessionName_1046" or "buttonCancel_1048". A name without that ending
// (layouts, spacers, the template's own helpers) has no ID.

// The ID in `object`'s name, or -1 when the name carries none.
int ControlId(const QObject& object);

// The object name for a control: `readable` + "_" + `id`.
QString ControlName(QStringView readable, int id);

// The first control of type T below `dialog` (at any depth) whose name carries
// `id`; null when there is none or `dialog` is null. UI thread only.
template <typename T>
T* FindControl(const QWidget* dialog, int id) {
    if (dialog == nullptr || id < 0) {
        return nullptr;
    }
    const QList<T*> children = dialog->findChildren<T*>();
    for (T* child : children) {
        if (ControlId(*child) == id) {
            return child;
        }
    }
    return nullptr;
}
