#include "toolkit/navigator.h"

struct Navigator::Route {
  QWidget* page = nullptr;
  std::optional<QVariant> result;
  std::coroutine_handle<> waiter;
};

namespace {
struct RouteAwaiter {
  std::shared_ptr<Navigator::Route> route;
  bool await_ready() const noexcept { return route->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { route->waiter = h; }
  QVariant await_resume() { return *route->result; }
};
}  // namespace

Navigator::Navigator(QWidget* root, QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("Navigator"));
  addWidget(root);
}

Navigator::~Navigator() {
  // Pages still open end without a result.
  while (count() > 1) pop();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
  auto route = std::make_shared<Route>();
  route->page = page;
  _routes.push_back(route);
  addWidget(page);
  setCurrentWidget(page);
  RouteAwaiter awaiter{route};  // named: see the note on co_await temporaries in HttpError
  co_return co_await awaiter;
}

void Navigator::pop(const QVariant& result) {
  if (_routes.empty()) return;
  std::shared_ptr<Route> route = _routes.back();
  _routes.pop_back();
  removeWidget(route->page);
  route->page->deleteLater();
  setCurrentIndex(count() - 1);
  route->result = result;
  if (auto waiter = std::exchange(route->waiter, nullptr)) waiter.resume();
}

Navigator* Navigator::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* n = qobject_cast<Navigator*>(w)) return n;
  }
  return nullptr;
}
