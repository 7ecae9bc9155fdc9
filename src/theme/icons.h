#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

// Material Icons, drawn by name from the embedded icon font; the names map to code points
// through the font package's variables file, embedded beside it.
namespace Icons {

// The glyph of an icon name; empty when the name is unknown.
QString glyph(const QString& name);
QFont font(int pixelSize);
QIcon icon(const QString& name, const QColor& color, int size = 24);

}  // namespace Icons
