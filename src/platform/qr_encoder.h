#pragma once

#include <QImage>
#include <QString>

// Draws a text as a QR code: black modules on white with the quiet zone of four modules
// around them that readers need, each module `moduleSize` pixels wide. A null image when
// the text does not fit in a code, or when the media module that holds the QR library
// cannot be loaded.
namespace QrEncoder {
QImage encode(const QString& text, int moduleSize = 8);
}  // namespace QrEncoder
