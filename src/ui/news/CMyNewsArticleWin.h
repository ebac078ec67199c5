#pragma once
// A news article, read or written.

#include "news/NewsFrontEnd.h"
#include "ui/CMyWindow.h"

class CMyQtNewsFrontEnd;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CMyNewsArticleWin : public CMyWindow {
    Q_OBJECT
public:
    CMyNewsArticleWin(CMyQtNewsFrontEnd& news, const SMyNewsArticleView& view);
    uint32_t Number() const { return fView.window; }
    QLineEdit* TitleField() const { return fTitle; }
    QPlainTextEdit* TextField() const { return fText; }
    QPushButton* SendButton() const { return fSend; }
    QPushButton* ButtonFor(uint32_t command) const;
    void Show(const SMyNewsArticleView& view);
    // Asks before an unsent post is thrown away; false keeps the window. Closing goes through the front
    // end, which asks this first.
    bool CanClose();
    // The core let the window go (sent, deleted, navigated away, session ended): no question.
    void CloseWithoutAsking() {
        fSent = true;
        ForceClose();
    }
    // Send: the title and text as typed; the window closes when the core took them.
    void Send();
    // The title as typed becomes the window's title.
    void TitleChanged();

private:
    CMyQtNewsFrontEnd& fNews;
    SMyNewsArticleView fView;
    QLineEdit* fTitle;
    QLabel *fPoster, *fDate, *fCategory;
    QPlainTextEdit* fText;
    QPushButton *fPrev, *fNext, *fParent, *fFirstReply, *fReply, *fSend;
    bool fSent = false;
    bool fAsked = false;
};
