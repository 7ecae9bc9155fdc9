#include "app/after_first_frame.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace {

// Watches the native window for its first expose; the paint that the expose asks for runs
// before the posted work, which runs at the next turn of the loop.
class FirstExposeWatch : public QObject {
 public:
  FirstExposeWatch(QWindow* window, std::function<void()> work)
      : QObject(window), _window(window), _work(std::move(work)) {
    window->installEventFilter(this);
    // A window that is never exposed (started minimised, on a hidden desktop) still gets
    // the work done, a moment later.
    QTimer::singleShot(kLongestWaitMs, this, [this] { _runSoon(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) _runSoon();
    return false;
  }

 private:
  static constexpr int kLongestWaitMs = 1000;

  void _runSoon() {
    if (_scheduled) return;
    _scheduled = true;
    _window->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      std::exchange(_work, nullptr)();
      deleteLater();
    });
  }

  QWindow* _window;
  std::function<void()> _work;
  bool _scheduled = false;
};

}  // namespace

void runAfterFirstFrame(QWidget* window, std::function<void()> work) {
  QWindow* handle = window->windowHandle();
  if (!handle || (window->isVisible() && handle->isExposed())) {
    // Not a shown native window, or already on screen: next turn of the loop.
    QTimer::singleShot(0, window, std::move(work));
    return;
  }
  new FirstExposeWatch(handle, std::move(work));
}
