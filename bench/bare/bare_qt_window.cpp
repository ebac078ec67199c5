// The reference of the start-up measurement: a bare Qt Widgets program that opens one empty window and,
// with --quit-when-shown, quits once the window has painted for the first time, the way
// `vantrel --quit-when-shown` does with its main window.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !fDone) {
            fDone = true;
            QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool fDone = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(430, 120);
    if (QApplication::arguments().contains(QStringLiteral("--quit-when-shown")))
        window.installEventFilter(new QuitAfterFirstPaint(&app));
    window.show();
    return app.exec();
}
