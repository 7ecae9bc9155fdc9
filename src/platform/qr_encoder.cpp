#include "platform/qr_encoder.h"

#include <QPainter>
#include <exception>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace QrEncoder {

QImage encode(const QString& text, int moduleSize) {
  constexpr int kQuietZone = 4;
  ZXing::BitMatrix matrix;
  try {
    // Size 0 and no margin: one pixel per module, the quiet zone is drawn below.
    matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                 .setEncoding(ZXing::CharacterSet::UTF8)
                 .setEccLevel(2)
                 .setMargin(0)
                 .encode(text.toStdString(), 0, 0);
  } catch (const std::exception&) {
    return QImage();  // too long for any QR code
  }
  if (matrix.width() == 0 || moduleSize <= 0) return QImage();
  const int side = (matrix.width() + 2 * kQuietZone) * moduleSize;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < matrix.height(); ++y) {
    for (int x = 0; x < matrix.width(); ++x) {
      if (matrix.get(x, y))
        p.fillRect((x + kQuietZone) * moduleSize, (y + kQuietZone) * moduleSize, moduleSize, moduleSize, Qt::black);
    }
  }
  return image;
}

}  // namespace QrEncoder
