#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

#include "test_support.h"
#include "theme/app_theme.h"
#include "theme/icons.h"
#include "toolkit/dialogs.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"

class TestToolkit : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void navigatorGivesPageResult();
  void dialogTellsButtonFromDismissal();
  void snackBarFloatsAndGoes();
  void iconsByName();

 private:
  QMainWindow* window();
  std::unique_ptr<QMainWindow> _window;
};

void TestToolkit::initTestCase() {
  AppTheme::applyDark();
}

QMainWindow* TestToolkit::window() {
  _window = std::make_unique<QMainWindow>();
  _window->resize(900, 600);
  _window->setCentralWidget(new QLabel(QStringLiteral("root")));
  _window->show();
  return _window.get();
}

void TestToolkit::navigatorGivesPageResult() {
  QMainWindow* w = window();
  auto* root = new QLabel(QStringLiteral("root"));
  auto* nav = new Navigator(root);
  w->setCentralWidget(nav);
  auto* page = new QLabel(QStringLiteral("page"));
  auto task = nav->push(page);
  QCOMPARE(nav->currentWidget(), page);
  QCOMPARE(Navigator::of(page), nav);
  QVERIFY(!task.isReady());
  nav->pop(42);
  QCOMPARE(await(std::move(task)).toInt(), 42);
  QCOMPARE(nav->currentWidget(), root);
  nav->pop(1);  // the root page stays
  QCOMPARE(nav->depth(), 1);
}

void TestToolkit::dialogTellsButtonFromDismissal() {
  QMainWindow* w = window();
  auto buttonTask = Dialogs::show(
      w, QStringLiteral("Title"), new QLabel(QStringLiteral("Body")),
      {DialogButton(QStringLiteral("Cancel")), DialogButton(QStringLiteral("OK"), QStringLiteral("filled"))},
      QStringLiteral("TestDialog"));
  Overlay* overlay = w->findChild<Overlay*>(QStringLiteral("TestDialog"));
  QVERIFY(overlay && overlay->isVisible());
  QList<QPushButton*> buttons = overlay->findChildren<QPushButton*>();
  QCOMPARE(buttons.size(), 2);
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  QCOMPARE(await(std::move(buttonTask)), std::optional<int>(1));

  auto escapeTask = Dialogs::show(w, QStringLiteral("T"), new QLabel(QStringLiteral("B")),
                                  {DialogButton(QStringLiteral("OK"))}, QStringLiteral("Escaped"));
  QTest::keyClick(w->findChild<Overlay*>(QStringLiteral("Escaped")), Qt::Key_Escape);
  QCOMPARE(await(std::move(escapeTask)), std::optional<int>());

  auto outsideTask = Dialogs::show(w, QStringLiteral("T"), new QLabel(QStringLiteral("B")),
                                   {DialogButton(QStringLiteral("OK"))}, QStringLiteral("Outside"));
  QTest::mouseClick(w->findChild<Overlay*>(QStringLiteral("Outside")), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(await(std::move(outsideTask)), std::optional<int>());
}

void TestToolkit::snackBarFloatsAndGoes() {
  QMainWindow* w = window();
  QWidget* bar = SnackBar::show(w, QStringLiteral("Saved"), AppTheme::accentBlue, 200);
  QVERIFY(bar->isVisible());
  QCOMPARE(bar->findChild<QLabel*>()->text(), QStringLiteral("Saved"));
  QVERIFY(bar->geometry().bottom() < w->height() && bar->y() > w->height() / 2);  // floats near the bottom
  QPointer<QWidget> guard(bar);
  QTRY_VERIFY(!guard);
}

void TestToolkit::iconsByName() {
  QCOMPARE(Icons::glyph(QStringLiteral("link")), QString(QChar(0xe157)));
  QCOMPARE(Icons::glyph(QStringLiteral("no_such_icon")), QString());
  const QImage img = Icons::icon(QStringLiteral("send"), Qt::white, 24).pixmap(24, 24).toImage();
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) lit += qAlpha(img.pixel(x, y)) > 128;
  QVERIFY2(lit > 40, "the icon font drew nothing");
}

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
