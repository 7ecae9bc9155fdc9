#include "platform/picture_reader.h"

#include <QImageReader>
#include <algorithm>

namespace PictureReader {

namespace {
// Room for the largest picture at 8 bytes a pixel (16-bit colour), for formats whose
// handler decodes at full size before scaling.
constexpr int kAllocationLimitMb = int(kMaxPixels * 8 / (1024 * 1024)) + 1;
}  // namespace

Picture read(const QString& path, int longestSide) {
  QImageReader reader(path);
  reader.setAutoTransform(true);  // the camera's orientation
  reader.setAllocationLimit(kAllocationLimitMb);
  const QSize size = reader.size();  // from the header; invalid when the format does not say
  if (size.isValid()) {
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > kMaxPixels)
      return Picture(QImage(), size,
                     QStringLiteral("The picture is too large (%1 × %2 pixels; at most %3 megapixels)")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(kMaxPixels / 1'000'000));
    if (pixels > kFullSizePixels && longestSide > 0 && std::max(size.width(), size.height()) > longestSide) {
      // A square box: the orientation applied after scaling does not change the bound.
      reader.setScaledSize(size.scaled(longestSide, longestSide, Qt::KeepAspectRatio));
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return Picture(QImage(), size, reader.errorString());
  return Picture(std::move(image), size);
}

}  // namespace PictureReader
