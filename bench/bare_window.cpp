// The baseline of bench/startup: a bare Qt Widgets window, built with the same Qt and the
// same build type as the program, that shows itself and waits. Usage: bench_bare_window
// [WIDTH HEIGHT] (default 1000 700).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
  const int width = argc > 2 ? std::atoi(argv[1]) : 1000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 700;
  window.resize(width, height);
  window.show();
  return app.exec();
}
