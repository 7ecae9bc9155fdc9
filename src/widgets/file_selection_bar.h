#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class IconButton;

// The bar over the file grid while several files are selected: how many, Send (only while
// a peer can receive them), Share by link, Delete, and a button that clears the selection.
class FileSelectionBar : public QFrame {
  Q_OBJECT

 public:
  explicit FileSelectionBar(QWidget* parent = nullptr);
  // Shows the count (the bar hides at 0) and whether Send can act.
  void setState(int count, bool canSend);
  int count() const { return _count; }
  QString countText() const;

 Q_SIGNALS:
  void sendRequested();
  void shareRequested();
  void deleteRequested();
  void clearRequested();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _retranslate();

  int _count = 0;
  bool _canSend = false;
  QLabel* _label;
  QPushButton* _send;
  QPushButton* _share;
  QPushButton* _delete;
  IconButton* _clear;
};
