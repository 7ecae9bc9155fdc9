#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <functional>

// A painted widget shown to assistive technology as read-only text: a screen reader reads
// it by character, word or line like any text field. `text` answers the whole text when
// asked; no caret or selection is shown.
class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role, std::function<QString()> text);

  void* interface_cast(QAccessible::InterfaceType t) override;
  QAccessible::State state() const override;

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int start, int end) const override;
  int characterCount() const override { return int(_text().size()); }
  QRect characterRect(int) const override { return QRect(); }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override;

 private:
  std::function<QString()> _text;
  int _cursor = 0;
};
