#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;
class QVideoFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class TopBar;
class IconButton;
class Overlay;
class VideoSurface;
class DeviceDiscoveryController;
struct PairingCode;

// Scans a Wi-Fi join code ("WIFI:S:…;P:…;;"), asks whether to join that network, copies
// its password and tells the user where to paste it; the program joins no network itself.
// The camera's frames are decoded as they come; without a camera the screen says so and
// reads the code from an image file or from an image on the clipboard instead, through the
// same detection. Pops with true when the user went through with the join.
// With a controller it also reads another Drovana's pairing code: after the user confirms
// the device it names, the screen pops (false) and the pairing request goes to that
// address, as one typed under "Connect by address".
class WifiQrScanScreen : public QWidget {
  Q_OBJECT

 public:
  // Picks an image file; none when the user cancelled. Tests put their own in.
  using ImagePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;
  static ImagePicker& imagePicker();

  explicit WifiQrScanScreen(QWidget* parent = nullptr);
  ~WifiQrScanScreen() override;

  // Pairing codes are recognised only with the controller that sends the request.
  void setPairingController(DeviceDiscoveryController* controller);
  // Whether a scanned text is a code this screen acts on (Wi-Fi, or pairing with a controller).
  bool recognises(const QString& code) const;

  bool handled() const { return _handled; }
  bool joining() const { return _joining; }
  bool hasCamera() const { return _camera != nullptr; }
  bool scannerRunning() const { return _scanning; }

  // One detection: the texts of the codes found in one picture.
  void _onDetect(const QStringList& codes);
  Overlay* _showJoinDialog(const QString& ssid, const QString& password);
  void _doJoin(const QString& ssid, const QString& password);
  Overlay* _showJoinedDialog(const QString& message);
  Overlay* _showPairDialog(const PairingCode& code);

  // Reads the codes of a picture on a worker and hands them to the detection; false when
  // it holds none that is a Wi-Fi code (the user is told so).
  QCoro::Task<bool> _scanImage(QImage image);
  QCoro::Task<> _readImageFile();
  QCoro::Task<> _readClipboard();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _startScanner();
  void _stopScanner();
  void _onFrame(const QVideoFrame& frame);
  void _showNoCamera(const QString& reason);
  void _retranslate();

  DeviceDiscoveryController* _pairing = nullptr;  // long-lived: outlives the screen
  QString _refusedPairingCode;  // the code last refused for being offline: not told again
  bool _handled = false;
  bool _joining = false;
  bool _scanning = false;
  QString _cameraProblem;

  TopBar* _bar = nullptr;
  QStackedWidget* _body = nullptr;
  VideoSurface* _preview = nullptr;
  QWidget* _noCamera = nullptr;
  QLabel* _noCameraTitle = nullptr;
  QLabel* _noCameraText = nullptr;
  QPushButton* _fromFile = nullptr;
  QPushButton* _fromClipboard = nullptr;
  IconButton* _fileAction = nullptr;
  IconButton* _clipboardAction = nullptr;
  QWidget* _joiningLayer = nullptr;
  QLabel* _joiningText = nullptr;

  QCamera* _camera = nullptr;
  QMediaCaptureSession* _session = nullptr;
  QVideoSink* _sink = nullptr;
  QFutureWatcher<QStringList> _decoding;
  QElapsedTimer _sinceDecode;  // one camera frame at a time
};
