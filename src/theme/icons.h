#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <optional>

// Material Icons, drawn by name from the embedded icon font; the names map to code points
// through the font package's variables file, read into a table at build time.
namespace Icons {

// The glyph of an icon name; empty when the name is unknown.
QString glyph(const QString& name);
QFont font(int pixelSize);
// Drawn at the size and pixel ratio it is shown at; a disabled colour, when given, is the
// disabled look (otherwise the style makes it, as for any icon).
QIcon icon(const QString& name, const QColor& color, int size = 24,
           std::optional<QColor> disabledColor = std::nullopt);

}  // namespace Icons
