#pragma once

#include <QImage>
#include <QStringList>

// Reads the QR codes in a picture (a camera frame, a screenshot, a photo): the text of
// every code found, in the order the decoder reports them; empty when none is found.
namespace QrDecoder {
QStringList decode(const QImage& image);
}  // namespace QrDecoder
