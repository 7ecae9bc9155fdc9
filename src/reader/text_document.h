#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "utils/result.h"

// The text reader's document without widgets: decoding, the content digest, pagination
// (by a fixed row estimate, or by rows measured by the caller), outline detection, and the
// cached form of pages and outline.

struct OutlineItem {
  OutlineItem() = default;
  OutlineItem(QString title_, int pageIndex_, int level_)
      : title(std::move(title_)), pageIndex(pageIndex_), level(level_) {}
  QString title;
  int pageIndex = 0;
  int level = 1;
  bool operator==(const OutlineItem&) const = default;
};

struct TextLine {
  QString text;  // trimmed
  int length = 0;
  bool isShortLine = false;
};

namespace TextDocument {

// The extensions the reader opens ("txt", "md", "csv", "rtf"), compared in lower case.
bool isReadable(const QString& extension);

// The largest file the reader opens: its text, pages and cache entry must fit in memory
// several times over.
inline constexpr qint64 kMaxReadableBytes = 256ll * 1024 * 1024;
// The error of a file over that size.
inline const QString kFileTooLarge = QStringLiteral("file_too_large");

// The file's text: strict UTF-8, else GBK, GB2312, Big5 through iconv, else Latin-1. A
// file over kMaxReadableBytes fails with kFileTooLarge before anything is read.
Result<QString> readTextWithEncoding(const QString& path);
// Decodes bytes in a named character set through iconv; none when it fails or is missing.
std::optional<QString> decodeWithCharset(const QByteArray& bytes, const char* charset);

// The MD5 digest of the file's bytes, in lower-case hexadecimal.
Result<QString> fileMd5(const QString& path);

struct PageMetrics {
  int linesPerPage = 1;
  int charsPerRow = 1;
};
// Rows of 36 and characters of 12 logical pixels in the window, less its insets; at
// least one of each, however small the window.
PageMetrics metricsFor(QSize window, int topInset = 0, int bottomInset = 0);
// How many rows a source line of that length counts.
qsizetype rowsOf(qsizetype length, int charsPerRow);
// A stretch of the text, in UTF-16 units; with a piece width, the stretch is one line cut
// into pieces of that width, each on a row of its own.
struct TextSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  qsizetype piece = 0;  // 0: shown as it stands
};
// Each page as the stretches of the text it shows, joined by line breaks.
using PageSpans = QList<QList<TextSpan>>;
// Cuts the text into pages; `progress` (line index, line count) is called before every
// 500th line.
PageSpans splitIntoPageSpans(const QString& text, PageMetrics metrics,
                             const std::function<void(qsizetype, qsizetype)>& progress = {});

// The lengths (UTF-16 units) of the rows one paragraph takes when it is drawn on its own, in
// order; their sum is the paragraph's length. An empty paragraph takes one row of length 0.
using RowBreaker = std::function<QList<qsizetype>(QStringView paragraph)>;
// How pages are cut: by rows measured the way the page is drawn when `rows` is set, else by
// the estimate. `key` names the layout; a cached document made under another key is not used.
struct PageLayout {
  PageMetrics estimate;
  int rowsPerPage = 1;
  RowBreaker rows;
  QString key;
};
// The estimate's layout for a window. Its key is empty, as in entries written before keys
// were: such an entry stands for the text whatever the window.
PageLayout estimatedLayout(QSize window, int topInset = 0, int bottomInset = 0);
// Cuts the text into pages of at most `rowsPerPage` measured rows. A paragraph that does not
// fit in what is left of a page fills it, and its rest continues on the next page; the rest
// is measured again as the page will draw it, from its own first character.
PageSpans splitIntoMeasuredPageSpans(const QString& text, const PageLayout& layout,
                                     const std::function<void(qsizetype, qsizetype)>& progress = {});
// By the layout's measured rows, or by its estimate when it has none.
PageSpans splitIntoPageSpans(const QString& text, const PageLayout& layout,
                             const std::function<void(qsizetype, qsizetype)>& progress = {});
QStringList pagesFromSpans(const QString& text, const PageSpans& spans);
// The page texts: the stretches of splitIntoPageSpans, joined.
QStringList splitIntoPages(const QString& text, PageMetrics metrics,
                           const std::function<void(qsizetype, qsizetype)>& progress = {});

// White space as the reader trims it, and as its patterns' \s means it.
bool isTrimSpace(QChar c);
bool isPatternSpace(QChar c);
TextLine makeLine(const QString& sourceLine);
int analyzeTitleLevel(const TextLine& line, int index, const QList<TextLine>& lines);
bool isLikelyTitleByContext(const TextLine& line, int index, const QList<TextLine>& lines);
// The outline of the text, each entry on the page whose row counts up to its line.
QList<OutlineItem> parseOutlineWithPages(const QString& text, const QStringList& pages);
// The outline of the text, each entry on the page where its line begins.
QList<OutlineItem> parseOutlineWithSpans(const QString& text, const PageSpans& spans);

// "pagination_cache_{md5}".
QString cacheKey(const QString& md5);
// {"pages": [...], "outline": [{"title", "pageIndex", "level"}, ...], "layout": key}; an
// empty layout key is left out.
QByteArray encodeCache(const QStringList& pages, const QList<OutlineItem>& outline, const QString& layout = {});
struct CachedDocument {
  QStringList pages;
  QList<OutlineItem> outline;
  QString layout;  // empty for entries written without one
};
// None for text that is not a JSON object; a failure for values of the wrong types.
std::optional<Result<CachedDocument>> decodeCache(const QByteArray& text);

// A compact companion of the cache entry, "pagination_index_{md5}": the text's length, each
// page as stretches of the text, and the outline. Reading it and cutting the decoded text
// is far quicker than reading and parsing the entry, which holds every page's text.
QString indexKey(const QString& md5);
QByteArray encodeIndex(qsizetype textLength, const PageSpans& spans, const QList<OutlineItem>& outline,
                       const QString& layout = {});
// The pages and outline from an index, for the text it was made from; none when the index
// is unreadable or does not fit the text (another length, a stretch outside it).
std::optional<CachedDocument> documentFromIndex(const QByteArray& index, const QString& text);
// The same in two steps, so that the index can be read while the text is still being
// decoded: what the index says, without the text; then the document for the text.
struct ParsedIndex {
  qint64 length = 0;
  PageSpans spans;
  QList<OutlineItem> outline;
  QString layout;
};
std::optional<ParsedIndex> parseIndex(const QByteArray& index);
std::optional<CachedDocument> documentFromParsedIndex(const ParsedIndex& index, const QString& text);

}  // namespace TextDocument
