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
// by a fixed row estimate, outline detection, and the cached form of pages and outline.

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

// The file's text: strict UTF-8, else GBK, GB2312, Big5 through iconv, else Latin-1.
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
int rowsOf(int length, int charsPerRow);
// Cuts the text into page texts; `progress` (line index, line count) is called before
// every 500th line.
QStringList splitIntoPages(const QString& text, PageMetrics metrics,
                           const std::function<void(int, int)>& progress = {});

// White space as the reader trims it, and as its patterns' \s means it.
bool isTrimSpace(QChar c);
bool isPatternSpace(QChar c);
TextLine makeLine(const QString& sourceLine);
int analyzeTitleLevel(const TextLine& line, int index, const QList<TextLine>& lines);
bool isLikelyTitleByContext(const TextLine& line, int index, const QList<TextLine>& lines);
// The outline of the text, each entry on the page whose row counts up to its line.
QList<OutlineItem> parseOutlineWithPages(const QString& text, const QStringList& pages);

// "pagination_cache_{md5}".
QString cacheKey(const QString& md5);
// {"pages": [...], "outline": [{"title", "pageIndex", "level"}, ...]}
QByteArray encodeCache(const QStringList& pages, const QList<OutlineItem>& outline);
struct CachedDocument {
  QStringList pages;
  QList<OutlineItem> outline;
};
// None for text that is not a JSON object; a failure for values of the wrong types.
std::optional<Result<CachedDocument>> decodeCache(const QByteArray& text);

}  // namespace TextDocument
