// The peer of the app's start benchmark: an empty Qt window of the app's
// size, shown as soon as the program runs; prints "window open" once shown.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(320, 568);
  window.show();
  std::printf("window open\n");
  std::fflush(stdout);
  QTimer::singleShot(60'000, &app, &QApplication::quit);
  return app.exec();
}
