#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSize>
#include <QTimer>
#include <memory>
#include <optional>

#include "models/file_info.h"
#include "reader/text_document.h"

class PreferencesStore;

// The reader's document state and the pipeline that fills it: the digest, a cached
// document or a new pagination with outline detection, stored for the next opening. The
// reading, decoding, paging and outline detection run off the event loop; their progress
// comes back to it. Deleting the loader ends the pipeline at its next step.
class TextLoader : public QObject {
  Q_OBJECT

 public:
  TextLoader(FileInfo file, std::shared_ptr<PreferencesStore> store, QObject* parent = nullptr);

  // Starts the pipeline with the page estimate of the window that shows the reader.
  QCoro::Task<> load(QSize window, int topInset = 0, int bottomInset = 0);
  // Starts the pipeline with pages cut by that layout; a cached document made under another
  // layout is made again. A load started later wins over one still running.
  QCoro::Task<> load(TextDocument::PageLayout layout);

  bool isLoading() const { return _isLoading; }
  bool isProcessing() const { return _isProcessing; }
  double processingProgress() const { return _processingProgress; }
  int processingStage() const { return _processingStage; }
  int pagingPercent() const { return _pagingPercent; }
  std::optional<QString> errorMessage() const { return _errorMessage; }
  std::optional<QString> fullText() const { return _fullText; }
  const QStringList& pages() const { return _pages; }
  const QList<OutlineItem>& outline() const { return _outline; }
  bool hasOutline() const { return _hasOutline; }
  // Whether the last load took its document from the cache.
  bool cameFromCache() const { return _fromCache; }

 Q_SIGNALS:
  // Every change of the document state.
  void changed();
  // The pages and outline are set (from the cache or newly made).
  void documentReady();

 private:
  QCoro::Task<> _processPaginationAsync(QString text, QString digest, TextDocument::PageLayout layout, int generation);

  FileInfo _file;
  std::shared_ptr<PreferencesStore> _store;
  bool _isLoading = true;
  bool _isProcessing = false;
  double _processingProgress = 0;
  int _processingStage = 0;
  int _pagingPercent = 0;
  std::optional<QString> _errorMessage;
  std::optional<QString> _fullText;
  QStringList _pages;
  QList<OutlineItem> _outline;
  bool _hasOutline = false;
  bool _fromCache = false;
  int _generation = 0;
};
