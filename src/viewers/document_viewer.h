#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/file_info.h"

class DeviceDiscoveryController;
class IconButton;
class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedWidget;
class TopBar;

// PDFs page by page with the page number under the title; other document formats get
// "Unsupported format: {extension}" and a way to open them in another application.
class DocumentViewer : public QWidget {
  Q_OBJECT

 public:
  DocumentViewer(FileInfo file, DeviceDiscoveryController* controller, std::function<void()> onFileChanged,
                 QWidget* parent = nullptr);

  bool isLoading() const { return _loading; }
  std::optional<QString> errorText() const { return _error; }
  int currentPage() const { return _currentPage; }
  int pageCount() const { return _pageCount; }
  // "{n} / {count}" once the count is known; empty before.
  QString pageText() const;
  QPdfView* pdfView() const { return _view; }
  IconButton* openWithButton() const { return _openWithAction; }
  QCoro::Task<> _openWithExternalApp();

 private:
  QCoro::Task<> _load();
  void _rebuild();

  FileInfo _file;
  bool _loading = true;
  std::optional<QString> _error;
  int _currentPage = 0;
  int _pageCount = 0;
  TopBar* _bar;
  IconButton* _openWithAction;
  QStackedWidget* _body;
  QLabel* _errorLabel;
  std::shared_ptr<QPdfDocument> _document;
  QPdfView* _view = nullptr;
};
