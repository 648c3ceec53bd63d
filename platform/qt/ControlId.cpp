/*
 * Reads and builds control names of the form readable_ID: ControlId splits at the last underscore
 * and accepts only an all-digit tail that fits an int, and ControlName joins the two parts back.
 */
#include "platform/qt/ControlId.h"

#include <QChar>

int ControlId(const QObject& object) {
    const QString name = object.objectName();
    const qsizetype underscore = name.lastIndexOf(QLatin1Char('_'));
    // A readable part and at least one digit are required.
    if (underscore <= 0 || underscore + 1 >= name.size()) {
        return -1;
    }
    const QStringView digits = QStringView(name).mid(underscore + 1);
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return -1;
        }
    }
    bool ok = false;
    // An all-digit tail can still overflow an int, as in "name_99999999999"; toInt then clears ok
    // and -1 comes back.
    const int id = digits.toInt(&ok);
    return ok ? id : -1;
}

QString ControlName(QStringView readable, int id) {
    return readable.toString() + QLatin1Char('_') + QString::number(id);
}
