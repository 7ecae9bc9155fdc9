#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <coroutine>
#include <optional>

// How a modal layer behaves and how large its surface is.
struct OverlayOptions {
  OverlayOptions() {}
  // A click on the scrim or Escape dismisses the layer; when false both do nothing.
  bool barrierDismissible = true;
  // Centred dialogs: the surface's width stays within these bounds (and inside the window),
  // whatever its content says, so that it does not change with the language.
  int minWidth = 280;
  int maxWidth = 480;
  // Bottom sheets: the share of the window's height the sheet takes; 0 fits the content
  // (at most two thirds of the window).
  double heightFraction = 0;
  // Bottom sheets: a handle at the top edge that drags the sheet down to dismiss it.
  bool dragHandle = true;
};

// A modal layer over the whole window: a scrim and a surface (a dialog in the centre or a
// sheet at the bottom). A click on the scrim or Escape dismisses it when the options allow;
// the surface's controls close it with a value. Opening never starts a nested event loop.
// Tab keeps the focus inside the surface; Enter presses the default button.
//
// Teardown rule, shared with the Navigator: a layer destroyed without an answer (its window
// closed, the program quitting) answers its waiter "dismissed" after the current event, so
// that the waiting coroutine finds its context gone and stops.
class Overlay : public QWidget {
  Q_OBJECT

 public:
  enum class Placement { center, bottom };

  Overlay(QWidget* anchor, QWidget* surface, Placement placement, OverlayOptions options = OverlayOptions());
  ~Overlay() override;

  // Closes the layer with a value; none means dismissed.
  void finish(std::optional<int> value);
  // Completes with the value the layer closed with.
  QCoro::Task<std::optional<int>> result();
  QWidget* surface() const { return _surface; }
  const OverlayOptions& options() const { return _options; }
  bool isFinished() const { return _done; }

  // The button that Enter presses, and that has the focus when the layer opens.
  void setDefaultButton(QAbstractButton* button);
  QAbstractButton* defaultButton() const { return _defaultButton; }

  // The open layer on top in the window of `widget`; null when none is open.
  static Overlay* topmost(QWidget* widget);
  // Closes the topmost layer of the window of `widget` with a value; false when none is open.
  static bool closeTopmost(QWidget* widget, std::optional<int> value = std::nullopt);

 Q_SIGNALS:
  void finished(std::optional<int> value);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void _place();
  QList<QWidget*> _focusChain() const;

  QWidget* _surface;
  Placement _placement;
  OverlayOptions _options;
  QPointer<QAbstractButton> _defaultButton;
  QPointer<QWidget> _previousFocus;
  bool _done = false;
  std::optional<int> _value;
  std::coroutine_handle<> _waiter;
  int _dragOffset = 0;
  friend struct OverlayAwaiter;
  friend class SheetHandle;
};

struct DialogButton {
  DialogButton(QString text_, QString role_ = QStringLiteral("text"))
      : text(std::move(text_)), role(std::move(role_)) {}
  QString text;
  QString role;  // "filled", "danger" (filled in the error colour), "outlined" or "text"
};

// What a dialog looks like beyond its title, content and buttons.
struct DialogOptions {
  DialogOptions() {}
  OverlayOptions overlay;
  QString icon;            // a Material icon name shown beside the title; empty: none
  QColor iconColor;        // invalid: the accent colour
  int defaultButton = -1;  // the index Enter presses; -1: the last button
};

// A scroll area whose preferred height is that of its content at the given width, so that
// a dialog fits its text and scrolls only when the window is too short for it.
class ContentScrollArea : public QScrollArea {
 public:
  explicit ContentScrollArea(QWidget* content, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
};

namespace Dialogs {

// Opens a themed dialog: title (with an optional icon), content, buttons in a row at the
// end. The answer is the index of the button that closed it, or none when it was dismissed;
// the returned layer is the handle to await it or to close it from code.
Overlay* open(QWidget* anchor, const QString& title, QWidget* content, const QList<DialogButton>& buttons,
              const QString& objectName = QString(), const DialogOptions& options = DialogOptions());

// Opens a dialog as `open` does and completes with its answer.
QCoro::Task<std::optional<int>> show(QWidget* anchor, QString title, QWidget* content, QList<DialogButton> buttons,
                                     QString objectName = QString(), DialogOptions options = DialogOptions());

// A sheet from the bottom of the window holding `content`, with a drag handle; its controls
// close it through Overlay::finish on the returned layer.
Overlay* openBottomSheet(QWidget* anchor, QWidget* content, OverlayOptions options = OverlayOptions());

// A button styled for a role.
QPushButton* button(const QString& text, const QString& role, QWidget* parent = nullptr);

}  // namespace Dialogs
