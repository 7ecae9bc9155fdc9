#include "widgets/file_grid.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "widgets/file_grid_item.h"

void FileGridModel::setFiles(QList<FileInfo> files) {
  beginResetModel();
  _files = std::move(files);
  endResetModel();
}

int FileGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_files.size()); }

QVariant FileGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _files.size()) return {};
  const FileInfo& f = _files[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return f.name;
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole: return FileGridItem::secondLine(f);
    case FileRole: return QVariant::fromValue(f);
    default: return {};
  }
}

void FileGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  FileGridItem::Look look;
  look.hovered = option.state & QStyle::State_MouseOver;
  look.pressed = (option.state & QStyle::State_Sunken) && (option.state & QStyle::State_MouseOver);
  look.focused = option.state & QStyle::State_HasFocus;
  FileGridItem::paint(painter, option.rect, index.data(FileGridModel::FileRole).value<FileInfo>(), option.font, look);
}

QSize FileGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  if (auto* view = qobject_cast<const FileGridView*>(option.widget)) return view->tileSize();
  return QSize(120, 146);
}

FileGridView::FileGridView(QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("FileGrid"));
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setItemDelegate(new FileGridDelegate(this));
  setStyleSheet(QStringLiteral("QListView { background: transparent; } QListView::item { background: transparent; }"));
  setAccessibleName(QStringLiteral("Files"));
  _pressTimer.setSingleShot(true);
  _pressTimer.setInterval(FileGridItem::kLongPressMs);
  connect(&_pressTimer, &QTimer::timeout, this, [this] {
    if (!_pressed.isValid()) return;
    const FileInfo f = _fileAt(_pressed);
    if (f.isDirectory) return;  // folders have no long press
    _longPressDone = true;
    Q_EMIT longPressed(f);
  });
}

int FileGridView::columnsFor(int width) { return width > 900 ? 6 : width > 600 ? 4 : 3; }

void FileGridView::_layoutTiles() {
  // The width the list lays its items out in: the view's, less a scroll bar's that may
  // come (the list keeps that room whether or not the bar shows).
  const int width = maximumViewportSize().width() -
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  _columns = columnsFor(width);
  const int tileWidth = std::max(60, (width - 1) / _columns);
  const QSize tile(tileWidth, int(tileWidth / 0.82));
  if (tile == _tile && gridSize() == tile) return;
  _tile = tile;
  setGridSize(_tile);
  setSpacing(0);
  verticalScrollBar()->setSingleStep(_tile.height() / 4);
}

void FileGridView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  _layoutTiles();
}

bool FileGridView::viewportEvent(QEvent* event) {
  // The viewport also narrows when the scroll bar appears: the columns follow it.
  if (event->type() == QEvent::Resize) _layoutTiles();
  return QListView::viewportEvent(event);
}

FileInfo FileGridView::_fileAt(const QModelIndex& index) const {
  return index.data(FileGridModel::FileRole).value<FileInfo>();
}

void FileGridView::mousePressEvent(QMouseEvent* event) {
  _longPressDone = false;
  _pressed = indexAt(event->position().toPoint());
  _pressPos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && _pressed.isValid()) _pressTimer.start();
  QListView::mousePressEvent(event);
}

void FileGridView::mouseMoveEvent(QMouseEvent* event) {
  // A drag is not a press.
  if (_pressTimer.isActive() && (event->position().toPoint() - _pressPos).manhattanLength() > 12) _pressTimer.stop();
  QListView::mouseMoveEvent(event);
}

void FileGridView::mouseReleaseEvent(QMouseEvent* event) {
  _pressTimer.stop();
  const QModelIndex released = indexAt(event->position().toPoint());
  const bool tap = event->button() == Qt::LeftButton && !_longPressDone && released.isValid() && released == _pressed;
  QListView::mouseReleaseEvent(event);
  _pressed = QPersistentModelIndex();  // a later release without its own press taps nothing
  if (tap) Q_EMIT tapped(_fileAt(released));
  _longPressDone = false;
}

void FileGridView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index =
      event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
  if (!index.isValid()) return;
  const FileInfo f = _fileAt(index);
  if (!f.isDirectory) Q_EMIT longPressed(f);
  event->accept();
}

void FileGridView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      currentIndex().isValid()) {
    Q_EMIT tapped(_fileAt(currentIndex()));
    return;
  }
  QListView::keyPressEvent(event);
}
