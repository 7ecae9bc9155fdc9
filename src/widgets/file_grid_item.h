#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QTimer>
#include <functional>

#include "models/file_info.h"
#include "toolkit/elided_label.h"

class QPainter;

// The Material icon name and the colour that tell an entry's type: folders, the PDF
// override, then one per file type category.
QString fileTypeIconName(const FileInfo& file);
QColor fileTypeColor(const FileInfo& file);

// The coloured type icon of an entry.
class FileTypeIcon : public QWidget {
  Q_OBJECT

 public:
  explicit FileTypeIcon(const FileInfo& file, int size = 40, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(_size, _size); }
  static void paint(QPainter* painter, const QRect& rect, const FileInfo& file);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FileInfo _file;
  int _size;
};


// The tile of one folder entry: the type icon in a rounded square, the name on at most two
// lines, and "Folder" or the size. The painting is shared with the grid's delegate, which
// draws thousands of tiles without a widget each.
class FileGridItem : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kLongPressMs = 500;

  FileGridItem(const FileInfo& file, std::function<void()> onTap, std::function<void()> onLongPress = {},
               QWidget* parent = nullptr);

  const FileInfo& file() const { return _file; }
  QSize sizeHint() const override;

  struct Look {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool selected = false;  // part of a selection of several files: tinted, with a check mark
  };
  static void paint(QPainter* painter, const QRect& rect, const FileInfo& file, const QFont& font, Look look);
  // "Folder" (in English in both languages) or the formatted size.
  static QString secondLine(const FileInfo& file);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _longPress();

  FileInfo _file;
  std::function<void()> _onTap;
  std::function<void()> _onLongPress;
  QTimer _longPressTimer;
  bool _longPressed = false;
  bool _keyboardFocus = false;
};
