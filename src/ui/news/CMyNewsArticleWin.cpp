/*
 * A window that reads or writes one news article, with view.compose deciding which. Buttons,
 * shortcuts and title edits only send command numbers to the front end through Hit; Show fills the
 * fields from the view it is given and can be called again for the same window. Send hands the
 * typed title and text to the core. fSent and fAsked record whether CanClose still has to ask
 * before the text is lost.
 */
#include "ui/news/CMyNewsArticleWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "news/CMyNews.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace NewsWindowSupport;

CMyNewsArticleWin::CMyNewsArticleWin(CMyQtNewsFrontEnd& news, const SMyNewsArticleView& view)
    : CMyWindow(EMyUIKind::News), fNews(news), fView(view) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fTitle = new QLineEdit;
    // The field also cuts a longer title set by Show to 31 characters; the window's title keeps it
    // whole.
    fTitle->setMaxLength(31);
    fPoster = new QLabel;
    fDate = new QLabel;
    fCategory = new QLabel;
    form->addRow(QStringLiteral("Title:"), fTitle);
    form->addRow(QStringLiteral("Poster:"), fPoster);
    form->addRow(QStringLiteral("Date:"), fDate);
    form->addRow(QStringLiteral("Category:"), fCategory);
    layout->addLayout(form);
    fText = new QPlainTextEdit;
    layout->addWidget(fText);
    auto* row = new QHBoxLayout;
    fPrev = Button(QStringLiteral("Open Previous in Level"), row);
    fNext = Button(QStringLiteral("Open Next in Level"), row);
    fParent = Button(QStringLiteral("Open Parent"), row);
    fFirstReply = Button(QStringLiteral("Open First Reply"), row);
    row->addStretch();
    fReply = Button(QStringLiteral("Reply"), row);
    fSend = Button(QStringLiteral("Send"), row);
    layout->addLayout(row);
    for (QPushButton* b : {fPrev, fNext, fParent, fFirstReply, fReply, fSend}) {
        // Worked out once per button and captured by value, since the loop variable is gone by the
        // time of a click. What matches no comparison is fSend.
        const uint32_t command = b == fPrev         ? kCmd_ArticlePrev
                                 : b == fNext       ? kCmd_ArticleNext
                                 : b == fParent     ? kCmd_ArticleParent
                                 : b == fFirstReply ? kCmd_ArticleFirstChild
                                 : b == fReply      ? kCmd_ArticleReply
                                                    : kCmd_ArticleSend;
        connect(b, &QPushButton::clicked, this, [this, command] { fNews.Hit(command, this); });
    }
    // textEdited fires for the user's typing and not for setText, so filling the field in Show
    // sends no command.
    connect(fTitle, &QLineEdit::textEdited, this, [this] { fNews.Hit(kCmd_ArticleTitleChanged, this); });
    // In an article window Ctrl and the arrows move through the thread, ahead of the global keys; Alt
    // held as well opens the article in a window of its own.
    AddThreadShortcuts(this, Qt::WindowShortcut, [this](uint32_t command, Qt::KeyboardModifiers alt) {
        fNews.Hit(command, this, alt);
    });
    resize(520, 420);
    Show(view);
}

// Both send commands lead to the one Send button. A command without a button gives null, so
// callers have to check.
QPushButton* CMyNewsArticleWin::ButtonFor(uint32_t command) const {
    switch (command) {
    case kCmd_ArticlePrev:
        return fPrev;
    case kCmd_ArticleNext:
        return fNext;
    case kCmd_ArticleParent:
        return fParent;
    case kCmd_ArticleFirstChild:
        return fFirstReply;
    case kCmd_ArticleReply:
        return fReply;
    case kCmd_ArticleSend:
    case kCmd_ArticleSendAlt:
        return fSend;
    default:
        return nullptr;
    }
}

void CMyNewsArticleWin::Show(const SMyNewsArticleView& view) {
    fView = view;
    const bool compose = view.compose;
    setWindowTitle(compose ? (view.title.isEmpty() ? QStringLiteral("New Article") : view.title)
                           : view.title);
    // While composing, a title already in the field wins over the view's, so another Show does not
    // overwrite what was typed. The text is likewise filled only when reading.
    if (!compose || fTitle->text().isEmpty()) fTitle->setText(view.title);
    fTitle->setReadOnly(!compose);
    fPoster->setText(view.poster);
    fDate->setText(view.date);
    fCategory->setText(view.category);
    fText->setReadOnly(!compose);
    if (!compose) {
        // The article's lines end in carriage returns, which are turned into line feeds for
        // display; Send does the reverse.
        fText->setPlainText(view.hasText ? QString(view.text).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                         : QString());
        fText->moveCursor(QTextCursor::Start);
    }
    for (QPushButton* b : {fPrev, fNext, fParent, fFirstReply, fReply})
        b->setVisible(!compose);
    fSend->setVisible(compose);
    // A number of 0 means there is no such neighbour in the thread.
    fPrev->setEnabled(view.prev != 0);
    fNext->setEnabled(view.next != 0);
    fParent->setEnabled(view.parent != 0);
    fFirstReply->setEnabled(view.firstChild != 0);
}

void CMyNewsArticleWin::TitleChanged() {
    if (!fView.compose) return;
    setWindowTitle(fTitle->text().isEmpty() ? QStringLiteral("New Article") : fTitle->text());
}

void CMyNewsArticleWin::Send() {
    if (!gApp || !fView.compose) return;
    const QByteArray title = QStringToMac(fTitle->text());
    const QByteArray text = QStringToMac(fText->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('\r')));
    // Set before the call because the core may close this window during it, and CanClose must not
    // ask about an article that is just being sent.
    fSent = true;
    bool sent = false;
    // The window can be destroyed inside the call, so members are touched afterwards only if it
    // still exists.
    const QPointer<CMyNewsArticleWin> self(this);
    gApp->RunGuarded([&] { sent = gApp->News().DoNewsArticSend(fView.window, title, text); });
    // If the send failed, or never got as far as setting sent, this is false again and closing
    // asks as before.
    if (self) fSent = sent;
}

bool CMyNewsArticleWin::CanClose() {
    // Only the body counts as unsent work: a window with just a title closes without a question.
    if (!fView.compose || fSent || fAsked || fText->toPlainText().isEmpty()) return true;
    QWidget* owner = QApplication::activeWindow();
    // A Yes is remembered, so a further closing attempt does not ask twice. A No leaves fAsked
    // false, and the next attempt asks again.
    fAsked = QMessageBox::question(owner, QStringLiteral("New Article"),
                                   QStringLiteral("This article has not been sent. Close it anyway?")) ==
             QMessageBox::Yes;
    return fAsked;
}
