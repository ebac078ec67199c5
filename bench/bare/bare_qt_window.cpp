// The reference of the start-up measurement: a bare Qt Widgets program that opens one empty window and,
// with --quit-when-shown, quits as soon as it is on screen, the way `vantrel --quit-when-shown` does.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(430, 120);
    window.show();
    if (QApplication::arguments().contains(QStringLiteral("--quit-when-shown")))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
