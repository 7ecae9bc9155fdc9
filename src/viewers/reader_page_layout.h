#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QSize>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <vector>

#include "reader/text_document.h"

// Where and how the reader's page draws its text, shared by the page that draws it and the
// pagination that decides what each page holds: the same font, text width, row breaks and
// row count, so a page holds exactly what it shows.
namespace ReaderPageLayout {

inline constexpr int kSideMargin = 24;
// Below the back button, which stays over the page.
inline constexpr int kTopMargin = 64;
// Above the page counter.
inline constexpr int kBottomMargin = 48;

QFont font(const QString& family, double size);
// Rows of 1.8 times the font size.
double lineHeight(double size);
int textWidth(QSize view);
// The rows that fit between the margins; at least one.
int rowsPerPage(QSize view, double size);

// Cuts paragraphs into rows no wider than a width: after a space or a CJK character when
// the row would grow too wide, else anywhere; spaces may hang past the edge. Each
// character's advance is measured once. Not shared between threads.
class RowBreaker {
 public:
  RowBreaker(const QFont& font, int width);
  // The lengths of the rows, in order; an empty paragraph takes one row of length 0.
  QList<qsizetype> rows(QStringView paragraph);
  int width() const { return _width; }

 private:
  double _advance(QStringView character);

  QFontMetricsF _metrics;
  int _width;
  std::vector<float> _bmp;  // advances of the basic plane by code unit; below 0: not yet measured
};

// The pagination of a page view of that size, with its key.
TextDocument::PageLayout forView(QSize view, const QString& family, double size);

}  // namespace ReaderPageLayout
