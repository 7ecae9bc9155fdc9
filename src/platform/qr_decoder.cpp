#include "platform/qr_decoder.h"

#include <QPainter>

#define ZX_USE_UTF8
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

namespace QrDecoder {

QStringList decode(const QImage& image) {
  if (image.isNull()) return {};
  // The decoder reads luminance; a picture with transparency is first laid on white, so that
  // a black-on-transparent code does not turn into black on black.
  QImage source = image;
  if (source.hasAlphaChannel()) {
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, source);
    source = flat;
  }
  const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  QStringList texts;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (result.isValid()) texts << QString::fromStdString(result.text());
  }
  return texts;
}

}  // namespace QrDecoder
