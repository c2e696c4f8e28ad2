#include "Fonts.h"

#include <QFontDatabase>
#include <QStringList>

QFont designFont(int pixels, bool bold)
{
    static const QString family
        = QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))
        ? QStringLiteral("MS Sans Serif")
        : QStringLiteral("Liberation Sans");
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
