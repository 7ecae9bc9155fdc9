#pragma once

#include <QAbstractButton>
#include <QString>

// One row of a bottom sheet: a title and an optional subtitle; dimmed and inert when
// disabled. A checkable row shows its checked state as an accent title with a check mark
// (the current choice), and a press does not toggle it. Enter presses it as Space does.
class SheetRow : public QAbstractButton {
  Q_OBJECT

 public:
  SheetRow(const QString& title, const QString& subtitle = QString(), QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void nextCheckState() override {}

 private:
  QString _sub;
};
