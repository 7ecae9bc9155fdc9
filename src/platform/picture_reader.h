#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Decodes photos as large as today's cameras make them within a memory bound. Qt's reader
// refuses anything over 128 MB decoded by default, a 48-megapixel photo among them; here
// pictures up to kMaxPixels open, and those over kFullSizePixels are decoded scaled down
// (JPEG decodes scaled directly, so its memory stays small as well).
namespace PictureReader {

inline constexpr qint64 kMaxPixels = 100'000'000;
inline constexpr qint64 kFullSizePixels = 32'000'000;

// A decoded picture, or why there is none.
struct Picture {
  Picture() = default;
  Picture(QImage image_, QSize fullSize_, QString error_ = QString())
      : image(std::move(image_)), fullSize(fullSize_), error(std::move(error_)) {}
  QImage image;     // null when it could not be read
  QSize fullSize;   // the picture's own size, as stored
  QString error;
};

// Reads the picture at `path`, turned as the camera held it. One over kFullSizePixels whose
// longer side exceeds `longestSide` comes scaled to fit that side. Safe on any thread.
Picture read(const QString& path, int longestSide);

}  // namespace PictureReader
