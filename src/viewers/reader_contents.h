#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <functional>

#include "reader/text_document.h"

class Overlay;
class QWidget;

// The reader's contents: the outline as a list model, drawn by a delegate, in a bottom
// sheet. A list of thousands of chapters costs only the rows in view.
class ReaderContentsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { PageRole = Qt::UserRole + 1, LevelRole, CurrentRole };
  ReaderContentsModel(QList<OutlineItem> outline, int currentPage, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The chapter being read: the last one that begins on or before the page; -1 before the first.
  int currentRow() const { return _current; }
  static int chapterOfPage(const QList<OutlineItem>& outline, int page);

 private:
  QList<OutlineItem> _outline;
  int _current;
};

// A row: the title on up to two lines (elided after), its page below; the chapter being
// read marked with a bar and a tint. Every row has the height of a two-line title.
class ReaderContentsDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The title's rows as drawn at that width: at most two, the second elided.
  static QStringList titleRows(const QString& title, const QFont& font, int width);
};

// Opens the contents over `host`, the chapter of `currentPage` selected and in view; a
// chosen chapter closes the sheet and calls `jump` with its page.
Overlay* openReaderContents(QWidget* host, const QList<OutlineItem>& outline, int currentPage,
                            std::function<void(int)> jump);
