#include "reader/text_loader.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>
#include <atomic>

#include "platform/preferences_store.h"

namespace {

// What the paging worker has done so far, read by the event loop while it waits.
struct PagingProgress {
  std::atomic<qint64> line{0};
  std::atomic<qint64> lines{0};
};

struct Processed {
  QStringList pages;
  QList<OutlineItem> outline;
};

// The largest cache entry (or index) written to the store: a larger one would hold the
// event loop while the store writes it, and its reading at the next opening too.
constexpr qsizetype kMaxStoredBytes = 4 * 1024 * 1024;

// The store's values for a new document, made on a worker; an empty value is not written.
struct StoreValues {
  QString entry;
  QString index;
};

// Reads the full cache entry of a digest: the store's value on the event loop (bounded by
// what is ever written), its decoding on a worker.
QCoro::Task<std::optional<Result<TextDocument::CachedDocument>>> readCacheEntry(
    std::shared_ptr<PreferencesStore> store, QString digest) {
  if (!store) co_return std::nullopt;
  const Result<std::optional<QString>> stored = store->getString(TextDocument::cacheKey(digest));
  if (!stored.ok() || !stored.value()) co_return std::nullopt;
  const QString value = *stored.value();
  auto decode = [value] { return TextDocument::decodeCache(value.toUtf8()); };
  QFuture<std::optional<Result<TextDocument::CachedDocument>>> decoding = QtConcurrent::run(decode);
  co_return co_await decoding;
}

}  // namespace

TextLoader::TextLoader(FileInfo file, std::shared_ptr<PreferencesStore> store, QObject* parent)
    : QObject(parent), _file(std::move(file)), _store(std::move(store)) {}

QCoro::Task<> TextLoader::load(QSize window, int topInset, int bottomInset) {
  return load(TextDocument::estimatedLayout(window, topInset, bottomInset));
}

QCoro::Task<> TextLoader::load(TextDocument::PageLayout layout) {
  QPointer<TextLoader> self(this);
  const int generation = ++_generation;
  // After every wait: gone, or overtaken by a later load.
  auto stale = [self, generation] { return !self || self->_generation != generation; };
  const QString ext = _file.extension.toLower();
  if (!TextDocument::isReadable(ext)) {
    _errorMessage = QStringLiteral("unsupported_format:") + ext;
    _isLoading = false;
    Q_EMIT changed();
    co_return;
  }
  _isLoading = true;
  _isProcessing = true;
  Q_EMIT changed();
  const QString path = _file.path;
  auto fail = [this](const QString& message) {
    _errorMessage = message;
    _isLoading = false;
    _isProcessing = false;
    Q_EMIT changed();
  };
  // Too large to open: said at once, before the file is read through for its digest.
  if (QFileInfo(path).size() > TextDocument::kMaxReadableBytes) {
    fail(TextDocument::kFileTooLarge);
    co_return;
  }

  // The text is decoded on one worker while the digest is taken and the cache looked up:
  // both roads need it.
  auto decode = [path] { return TextDocument::readTextWithEncoding(path); };
  QFuture<Result<QString>> reading = QtConcurrent::run(decode);
  auto digestOf = [path] { return TextDocument::fileMd5(path); };
  QFuture<Result<QString>> hashing = QtConcurrent::run(digestOf);
  const Result<QString> digest = co_await hashing;
  if (stale()) co_return;
  if (!digest.ok()) {
    fail(digest.error());
    co_return;
  }
  // The compact index is looked up first; the full entry only when there is none. The
  // index is read on a worker while the text is still being decoded: only cutting the
  // pages waits for the text.
  std::optional<QByteArray> index;
  std::optional<TextDocument::ParsedIndex> parsedIndex;
  if (_store) {
    const Result<std::optional<QString>> stored = _store->getString(TextDocument::indexKey(digest.value()));
    if (stored.ok() && stored.value()) {
      const QString value = *stored.value();
      auto parse = [value] {
        const QByteArray bytes = value.toUtf8();
        return std::make_pair(bytes, TextDocument::parseIndex(bytes));
      };
      QFuture<std::pair<QByteArray, std::optional<TextDocument::ParsedIndex>>> parsing = QtConcurrent::run(parse);
      std::pair<QByteArray, std::optional<TextDocument::ParsedIndex>> read = co_await parsing;
      if (stale()) co_return;
      index = std::move(read.first);
      parsedIndex = std::move(read.second);
    }
  }
  std::optional<Result<TextDocument::CachedDocument>> cached;
  if (!index) {
    QCoro::Task<std::optional<Result<TextDocument::CachedDocument>>> entry = readCacheEntry(_store, digest.value());
    cached = co_await std::move(entry);
    if (stale()) co_return;
  }
  if (cached && !cached->ok()) {
    fail(cached->error());
    co_return;
  }
  // A document cut under another layout (another window, font or size, or the estimate of
  // older versions) is not used.
  if (cached && cached->value().layout != layout.key) cached.reset();
  // The text is needed either way; with a cache entry the reader only counts its characters.
  const Result<QString> text = co_await reading;
  if (stale()) co_return;
  if (!text.ok()) {
    fail(text.error());
    co_return;
  }
  if (index) {
    std::optional<TextDocument::CachedDocument> fromIndex;
    // An index cut under another layout is not used: no need to cut the pages.
    if (parsedIndex && parsedIndex->layout == layout.key) {
      const QString decoded = text.value();
      const TextDocument::ParsedIndex read = *parsedIndex;
      auto cut = [read, decoded] { return TextDocument::documentFromParsedIndex(read, decoded); };
      QFuture<std::optional<TextDocument::CachedDocument>> cutting = QtConcurrent::run(cut);
      fromIndex = co_await cutting;
    } else if (parsedIndex && parsedIndex->length == text.value().size()) {
      fromIndex = TextDocument::CachedDocument{{}, {}, parsedIndex->layout};  // fits the text, not the layout
    }
    if (stale()) co_return;
    if (fromIndex && fromIndex->layout == layout.key) {
      cached = Result<TextDocument::CachedDocument>(*fromIndex);
    } else if (fromIndex) {
      cached.reset();
    } else {
      // An index that does not fit the text: the full entry decides.
      QCoro::Task<std::optional<Result<TextDocument::CachedDocument>>> entry = readCacheEntry(_store, digest.value());
      cached = co_await std::move(entry);
      if (stale()) co_return;
      if (cached && !cached->ok()) {
        fail(cached->error());
        co_return;
      }
      if (cached && cached->value().layout != layout.key) cached.reset();
    }
  }
  _fullText = text.value();
  _isLoading = false;
  if (cached) {
    _pages = cached->value().pages;
    _outline = cached->value().outline;
    _hasOutline = !_outline.isEmpty();
    _isProcessing = false;
    _fromCache = true;
    _errorMessage.reset();
    Q_EMIT changed();
    Q_EMIT documentReady();
    co_return;
  }
  Q_EMIT changed();
  QCoro::Task<> processing = _processPaginationAsync(text.value(), digest.value(), std::move(layout), generation);
  co_await std::move(processing);
}

QCoro::Task<> TextLoader::_processPaginationAsync(QString text, QString digest, TextDocument::PageLayout layout,
                                                  int generation) {
  QPointer<TextLoader> self(this);
  auto stale = [self, generation] { return !self || self->_generation != generation; };
  _processingProgress = 0.1;
  _processingStage = 0;
  Q_EMIT changed();
  auto progress = std::make_shared<PagingProgress>();
  auto paging = [text, layout, progress] {
    return TextDocument::splitIntoPageSpans(text, layout, [progress](qsizetype i, qsizetype n) {
      progress->lines = n;
      progress->line = i;
    });
  };
  QFuture<TextDocument::PageSpans> running = QtConcurrent::run(paging);
  // While it runs, the event loop shows how far the paging has come.
  QTimer poll;
  poll.setInterval(50);
  connect(&poll, &QTimer::timeout, this, [this, progress] {
    const qint64 i = progress->line, n = progress->lines;
    if (n <= 0 || i <= 0) return;
    const double value = 0.1 + 0.7 * double(i) / n;
    const int percent = int(100.0 * i / n);
    if (_processingStage == 2 && _pagingPercent == percent) return;
    _processingProgress = value;
    _processingStage = 2;
    _pagingPercent = percent;
    Q_EMIT changed();
  });
  poll.start();
  Processed done;
  const TextDocument::PageSpans spans = co_await running;
  poll.stop();
  if (stale()) co_return;
  auto joining = [text, spans] { return TextDocument::pagesFromSpans(text, spans); };
  QFuture<QStringList> joined = QtConcurrent::run(joining);
  done.pages = co_await joined;
  if (stale()) co_return;
  _processingProgress = 0.8;
  _processingStage = 1;
  Q_EMIT changed();
  const QStringList pages = done.pages;
  // Measured pages split paragraphs, so titles are placed by where their line begins.
  const bool measured = bool(layout.rows);
  auto detect = [text, pages, spans, measured] {
    return measured ? TextDocument::parseOutlineWithSpans(text, spans) : TextDocument::parseOutlineWithPages(text, pages);
  };
  QFuture<QList<OutlineItem>> detecting = QtConcurrent::run(detect);
  done.outline = co_await detecting;
  if (stale()) co_return;
  // The store's values are made on a worker. A store that fails to keep the entry costs
  // only the next opening's time. The index goes in beside an entry that was kept, or
  // alone when the entry is too large to store (the index then rebuilds the pages from
  // the text).
  const QList<OutlineItem> outline = done.outline;
  auto encode = [pages, outline, spans, length = text.size(), key = layout.key] {
    StoreValues v;
    const QByteArray entry = TextDocument::encodeCache(pages, outline, key);
    if (entry.size() <= kMaxStoredBytes) v.entry = QString::fromUtf8(entry);
    const QByteArray index = TextDocument::encodeIndex(length, spans, outline, key);
    if (index.size() <= kMaxStoredBytes) v.index = QString::fromUtf8(index);
    return v;
  };
  QFuture<StoreValues> encoding = QtConcurrent::run(encode);
  const StoreValues values = co_await encoding;
  if (stale()) co_return;
  if (_store) {
    const bool entryKept = !values.entry.isEmpty() && _store->setString(TextDocument::cacheKey(digest), values.entry).ok();
    if (!values.index.isEmpty() && (entryKept || values.entry.isEmpty()))
      (void)_store->setString(TextDocument::indexKey(digest), values.index);
  }
  QTimer pause;
  pause.setSingleShot(true);
  pause.start(200);
  co_await pause;
  if (stale()) co_return;
  _pages = done.pages;
  _outline = done.outline;
  _fromCache = false;
  _hasOutline = !_outline.isEmpty();
  _isProcessing = false;
  _processingProgress = 0;
  Q_EMIT changed();
  Q_EMIT documentReady();
}
