// The baseline of bench/startup: a bare Qt Widgets window, built with the same Qt and the
// same build type as the program, that shows itself and waits.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
  window.resize(1000, 700);
  window.show();
  return app.exec();
}
