#pragma once

#include <QFrame>
#include <QTimer>
#include <functional>

#include "models/transfer_progress.h"
#include "transfer/transfer_rate.h"

class ElidedLabel;
class IconButton;
class LinearProgressBar;
class Overlay;
class QLabel;

// The text shown for a transfer error: the two codes in the current language, any other
// text unchanged.
QString localizedTransferError(const QString& error);

// "{percent}% · {done} / {total} KB" in units of 1024 bytes with one decimal; empty when
// the total is not known.
QString transferProgressLine(const TransferProgress& progress);

// One running transfer: its file name, a bar, the percentage and sizes or the error, and
// for an outgoing transfer that can still be stopped a cross that asks before cancelling.
// The card updates in place, so that progress reports cost a repaint, not a rebuild.
class TransferProgressCard : public QFrame {
  Q_OBJECT

 public:
  explicit TransferProgressCard(const TransferProgress& progress, std::function<void()> onCancel = {},
                                QWidget* parent = nullptr);

  void setProgress(const TransferProgress& progress);
  void setOnCancel(std::function<void()> onCancel);
  // The card shows another transfer from here on: its speed is measured afresh.
  void showTransfer(const TransferProgress& progress, std::function<void()> onCancel);
  // The clock that times the progress reports (tests drive one by hand).
  void setClock(MonotonicClock clock);
  const TransferProgress& progress() const { return _progress; }

  QString title() const;
  QString line() const;
  // "{speed} · {time} left" while bytes move; empty until a second of reports, and while
  // the transfer waits to reconnect or has ended.
  QString speedLine() const;
  // Re-reads the speed on the clock: a stalled transfer slows down on screen.
  void refreshSpeed();
  bool hasCloseButton() const;
  IconButton* closeButton() const { return _close; }
  LinearProgressBar* bar() const { return _bar; }

  // Asks whether to stop the transfer; "Cancel send" runs the cancel callback.
  Overlay* _showCancelConfirm();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _update();

  bool _isMoving() const;

  TransferProgress _progress;
  std::function<void()> _onCancel;
  MonotonicClock _clock = steadyClock();
  TransferRateMeter _meter;
  QTimer _speedTimer;
  QLabel* _speed;
  ElidedLabel* _title;
  IconButton* _close;
  LinearProgressBar* _bar;
  QLabel* _line;
};
