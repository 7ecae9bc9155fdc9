#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <functional>

class Overlay;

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

// One row of an action sheet and what it does.
struct SheetAction {
  SheetAction(QString title_, QString subtitle_ = QString(), std::function<void()> action_ = nullptr,
              bool enabled_ = true)
      : title(std::move(title_)), subtitle(std::move(subtitle_)), action(std::move(action_)), enabled(enabled_) {}
  QString title;
  QString subtitle;
  std::function<void()> action;
  bool enabled;
};

// A bottom sheet of rows under an optional title (at most two lines, the whole title for
// screen readers). A row first closes the sheet, then starts its action without waiting
// for it; a disabled row is dimmed and inert.
Overlay* openActionSheet(QWidget* anchor, const QString& title, const QList<SheetAction>& rows,
                         const QString& objectName);
