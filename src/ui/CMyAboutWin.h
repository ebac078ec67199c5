#pragma once
// The about window: a 216 x 333 picture with the version text. At start-up it doubles as the splash screen
// and goes away after one second; a click closes it too.

#include "ui/CMyWindow.h"

class CMyAboutWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyAboutWin(const QString& versionText, QWidget* parent = nullptr);
    QString VersionText() const { return fVersion; }
    static QPixmap Picture(const QString& versionText);

signals:
    void Closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString fVersion;
    QPixmap fPicture; // drawn at the first paint, then reused
};
