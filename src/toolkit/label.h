#pragma once

#include <QLabel>
#include <QString>

// The label every screen uses: plain text unless a fixed string asks for rich text with
// setTextFormat. Names, file names, error replies and other text from outside are shown
// as written and never read as markup (a QLabel left to guess would load an <img> tag's
// local file on the event loop).
class Label : public QLabel {
 public:
  explicit Label(QWidget* parent = nullptr);
  explicit Label(const QString& text, QWidget* parent = nullptr);
};

// A tooltip that shows `text` as written: tooltips guess rich text like labels do, so text
// that could pass for markup is escaped into a paragraph of its own.
QString plainToolTip(const QString& text);
