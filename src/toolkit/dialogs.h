#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <coroutine>
#include <optional>

// A modal layer over the whole window: a scrim and a surface (a dialog in the centre or a
// sheet at the bottom). A click on the scrim or Escape dismisses it; the surface's
// controls close it with a value. Opening never starts a nested event loop.
class Overlay : public QWidget {
  Q_OBJECT

 public:
  enum class Placement { center, bottom };

  Overlay(QWidget* anchor, QWidget* surface, Placement placement);

  // Closes the layer with a value; none means dismissed.
  void finish(std::optional<int> value);
  // Completes with the value the layer closed with.
  QCoro::Task<std::optional<int>> result();
  QWidget* surface() const { return _surface; }

 Q_SIGNALS:
  void finished(std::optional<int> value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _place();

  QWidget* _surface;
  Placement _placement;
  bool _done = false;
  std::optional<int> _value;
  std::coroutine_handle<> _waiter;
  friend struct OverlayAwaiter;
};

struct DialogButton {
  DialogButton(QString text_, QString role_ = QStringLiteral("text"))
      : text(std::move(text_)), role(std::move(role_)) {}
  QString text;
  QString role;  // "filled", "outlined" or "text"
};

namespace Dialogs {

// A themed dialog: title, content, buttons in a row at the end. Completes with the index
// of the button that closed it, or none when it was dismissed.
QCoro::Task<std::optional<int>> show(QWidget* anchor, QString title, QWidget* content, QList<DialogButton> buttons,
                                     QString objectName = QString());

// A sheet from the bottom of the window holding `content`; its controls call
// Overlay::finish on `Overlay` found through `content->window()`'s children.
Overlay* openBottomSheet(QWidget* anchor, QWidget* content);

// A button styled for a role.
QPushButton* button(const QString& text, const QString& role, QWidget* parent = nullptr);

}  // namespace Dialogs
