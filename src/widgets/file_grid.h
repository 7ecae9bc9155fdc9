#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include "models/file_info.h"

Q_DECLARE_METATYPE(FileInfo)

// The entries of one folder for the grid: a model, not a widget per tile, so that a folder
// of ten thousand files opens and scrolls at once.
class FileGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int FileRole = Qt::UserRole + 1;

  explicit FileGridModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  // Replaces everything (another folder).
  void setFiles(QList<FileInfo> files);
  // A new listing of the same folder, in listing order: only the rows that differ are
  // removed, inserted or changed, so that the view keeps its place, selection and focus.
  void updateFiles(const QList<FileInfo>& files);
  // Files that appeared: each goes to its place in listing order (one already shown by
  // its path is replaced). Rows next to each other go in with one insertion.
  void addFiles(QList<FileInfo> files);
  const QList<FileInfo>& files() const { return _files; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Files can be selected, folders cannot (they are neither sent nor deleted from here).
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // Replaces a row's entry, announcing it only when something shown differs.
  void _replace(int row, const FileInfo& file);

  QList<FileInfo> _files;
};

// Paints each entry as a file tile.
class FileGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The grid: 6, 4 or 3 columns by width (over 900, over 600, otherwise), tiles 0.82 as
// wide as tall. A click or Enter taps a tile; holding it half a second, a right click or
// the Menu key is a long press.
//
// Several files are selected with Ctrl+click (one more or one less), Shift+click (a run
// from the last one), a rubber band dragged over the tiles, Ctrl+A, Shift+arrows and
// Ctrl+Space (the current tile in or out); Escape clears the selection and Delete asks to
// delete it. A plain click or arrow key only taps or moves, and never selects: the
// selection is something the user makes on purpose. Screen readers see each tile's
// selected state and can toggle it.
class FileGridView : public QListView {
  Q_OBJECT

 public:
  explicit FileGridView(QWidget* parent = nullptr);
  static int columnsFor(int width);
  int columns() const { return _columns; }
  QSize tileSize() const { return _tile; }
  // The selected files in grid order.
  QList<FileInfo> selectedFiles() const;

 Q_SIGNALS:
  void tapped(const FileInfo& file);
  void longPressed(const FileInfo& file);
  // The set of selected files changed (also when a new listing dropped some).
  void selectedFilesChanged();
  // Delete was pressed while files are selected.
  void deleteSelectedRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  void _layoutTiles();
  FileInfo _fileAt(const QModelIndex& index) const;

  int _columns = 3;
  QSize _tile{120, 146};
  QTimer _pressTimer;
  QPersistentModelIndex _pressed;
  QPoint _pressPos;
  bool _longPressDone = false;
  bool _selectingPress = false;  // the press held Ctrl or Shift: it selects, it does not tap
};
