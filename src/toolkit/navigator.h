#pragma once

#include <qcoro/qcorotask.h>

#include <QStackedWidget>
#include <QVariant>
#include <coroutine>
#include <memory>

// Full-page navigation in the main window: a stack of pages over the root page. Pushing
// a page gives a task that completes with the page's result when it is popped.
class Navigator : public QStackedWidget {
  Q_OBJECT

 public:
  explicit Navigator(QWidget* root, QWidget* parent = nullptr);
  ~Navigator() override;

  QCoro::Task<QVariant> push(QWidget* page);
  // Pops the top page (never the root) with its result.
  void pop(const QVariant& result = QVariant());
  int depth() const { return count(); }

  // The navigator that holds a widget.
  static Navigator* of(QWidget* widget);

  struct Route;

 private:
  std::vector<std::shared_ptr<Route>> _routes;
};
