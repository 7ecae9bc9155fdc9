#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <optional>

#include "platform/syntax_highlighter.h"

// Source text in a monospace font, coloured by token runs, painted a line at a time: only
// the lines in view are drawn, so a file of any size scrolls at once. Lines keep their
// full length and the view scrolls both ways; `wheelScrollsLines` says which way the
// plain wheel goes (the other way takes Shift).
class CodeView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kFontPx = 14;
  static constexpr int kInnerMargin = 12;
  static constexpr int kLongLine = 2000;

  explicit CodeView(QWidget* parent = nullptr);

  // Plain lines first; runs may follow when the colouring is ready.
  void setLines(const QStringList& lines, std::optional<QList<qsizetype>> longest = std::nullopt);
  // The indexes of the longest few lines, longest first (the ones setLines measures).
  static QList<qsizetype> longestLines(const QStringList& lines);
  void setSpans(const QList<QList<HighlightSpan>>& spans);
  void setTheme(const CodeTheme& theme);
  void setWheelScrollsLines(bool vertical);
  const QStringList& lines() const { return _lines; }
  bool hasColours() const { return !_spans.isEmpty(); }
  const CodeTheme& theme() const { return _theme; }
  int lineHeight() const { return _lineHeight; }
  QSize contentSize() const;
  // The whole text as one string, lines joined by line breaks (made when first asked for:
  // screen readers read the code through it).
  const QString& plainText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void _updateScrollBars();

  QStringList _lines;
  mutable std::optional<QString> _plainText;
  QList<QList<HighlightSpan>> _spans;
  CodeTheme _theme;
  QFont _font;
  int _lineHeight = 21;
  int _contentWidth = 0;
  bool _wheelVertical = true;
};
