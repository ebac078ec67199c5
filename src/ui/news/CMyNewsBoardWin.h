/*
 * Declares the window of a single news text, whose constructor makes both widgets, so the two
 * getters have something to return as long as the window lives.
 */
#pragma once
// The message board of servers without threaded news.

#include "ui/CMyWindow.h"

class CMyQtNewsFrontEnd;
class QPlainTextEdit;
class QPushButton;

class CMyNewsBoardWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyNewsBoardWin(CMyQtNewsFrontEnd& news);
    void SetText(const QString& text);
    void Insert(const QString& text);
    QPlainTextEdit* TextField() const { return fText; }
    QPushButton* PostButton() const { return fPost; }

private:
    QPlainTextEdit* fText;
    QPushButton* fPost;
};
