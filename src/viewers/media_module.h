#pragma once

#include <QBitArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

#include "models/file_info.h"

class DeviceDiscoveryController;
class QWidget;

// The modules of a QR code: `size` × `size`, dark where set (row by row).
struct QrMatrix {
  int size = 0;
  QBitArray dark;
  bool isDark(int x, int y) const { return dark.testBit(y * size + x); }
};

// What only the video and PDF viewers, the code scanner and QR codes need, together with
// the libraries behind them (Qt Multimedia, Qt Pdf, the QR library): built as a module of
// its own that the program loads the first time one of them is asked for, so that a start
// and a session that only sends files never load them.
class MediaModule {
 public:
  virtual ~MediaModule() = default;

  // The viewer pages, with the viewers' three arguments.
  virtual QWidget* videoViewer(const FileInfo& file, DeviceDiscoveryController* controller,
                               std::function<void()> onFileChanged) = 0;
  virtual QWidget* documentViewer(const FileInfo& file, DeviceDiscoveryController* controller,
                                  std::function<void()> onFileChanged) = 0;
  // The page that scans Wi-Fi join codes, and pairing codes with a controller.
  virtual QWidget* codeScanner(DeviceDiscoveryController* pairing) = 0;
  // The texts of the QR codes in a picture.
  virtual QStringList decodeQr(const QImage& image) = 0;
  // The modules of a QR code for `text`: the writer's own error correction level and
  // character set when `eccLevel` is negative and `utf8` false. Empty when it does not fit.
  virtual QrMatrix encodeQr(const QString& text, int eccLevel, bool utf8) = 0;
};

namespace MediaModules {

// The module, loaded on the first call (from beside the program, or from the library folder
// it was installed with); null when it cannot be loaded, with the reason in `error`.
MediaModule* get(QString* error = nullptr);

// A module linked into the program itself (tests): used instead of loading one.
void setBuiltIn(MediaModule* module);

// Where the module is looked for, in order.
QStringList searchPaths();

// What a person is told when a viewer or the scanner cannot be opened for want of it.
QString unavailableMessage(const QString& reason);

}  // namespace MediaModules

// The entry point the module exports: the one instance of its interface.
extern "C" {
using DrovanaMediaModuleEntry = MediaModule* (*)();
}
inline constexpr const char* kMediaModuleEntry = "drovana_media_module";
