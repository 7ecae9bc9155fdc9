// Draws the program's SVG icon at each window icon size, at build time, as raw ARGB32 pixels
// (the layout of QImage::Format_ARGB32 on the building machine, not premultiplied, as the X
// window icon property takes them): the program then shows its icon with neither an SVG
// renderer nor an image decoder (and their libraries and plugins) at start-up, and hands the
// pixels to the window system without converting them.
// Usage: render_app_icon SVG OUT_DIR SIZE...   (writes OUT_DIR/app_icon_SIZE.argb)
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_app_icon SVG OUT_DIR SIZE...\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "render_app_icon: %s is not a readable SVG\n", argv[1]);
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[2]));
  if (!out.mkpath(QStringLiteral("."))) return 1;
  for (int i = 3; i < argc; ++i) {
    const int size = QByteArray(argv[i]).toInt();
    if (size <= 0) return 2;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    p.end();
    image.convertTo(QImage::Format_ARGB32);
    const QString path = out.filePath(QStringLiteral("app_icon_%1.argb").arg(size));
    QFile file(path);
    const qint64 bytes = qint64(image.bytesPerLine()) * size;
    if (image.bytesPerLine() != size * 4 || !file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(image.constBits()), bytes) != bytes) {
      std::fprintf(stderr, "render_app_icon: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
