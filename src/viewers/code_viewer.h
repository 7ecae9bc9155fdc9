#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <optional>

#include "models/file_info.h"

class DeviceDiscoveryController;
class CodeView;
class IconButton;
class QStackedWidget;
class QLabel;

// A source or configuration file with syntax colouring, in a light or a dark theme, with
// Copy all and the file menu. The text shows as soon as it is read; the colours follow
// when the highlighter is done.
class CodeViewer : public QWidget {
  Q_OBJECT

 public:
  CodeViewer(FileInfo file, DeviceDiscoveryController* controller, std::function<void()> onFileChanged,
             QWidget* parent = nullptr);

  // The highlighter's language for an extension; "plaintext" for any other.
  static QString _language(const QString& extension);
  // The largest file the page shows.
  static constexpr qint64 kMaxFileBytes = 32ll * 1024 * 1024;
  // The file as strict UTF-8; the failure's description otherwise (also for a file over
  // kMaxFileBytes).
  static std::pair<std::optional<QString>, QString> readUtf8(const QString& path);

  bool isLoading() const { return _loading; }
  std::optional<QString> text() const { return _text; }
  std::optional<QString> errorText() const { return _error; }
  bool isDark() const { return _dark; }
  bool wraps() const { return _wrap; }
  CodeView* view() const { return _view; }
  IconButton* wrapButton() const { return _wrapButton; }
  IconButton* themeButton() const { return _themeButton; }
  IconButton* copyButton() const { return _copyButton; }
  void _copyAll();

 private:
  QCoro::Task<> _load();
  void _rebuild();

  FileInfo _file;
  std::optional<QString> _text;
  bool _loading = true;
  std::optional<QString> _error;
  bool _dark = false;
  bool _wrap = true;
  QStackedWidget* _body;
  CodeView* _view;
  QLabel* _errorLabel;
  IconButton* _wrapButton;
  IconButton* _themeButton;
  IconButton* _copyButton;
};
