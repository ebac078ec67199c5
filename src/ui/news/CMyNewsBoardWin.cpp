/*
 * Shows one read-only news text under a button that passes the post command and this window to the
 * front end. The text is replaced whole by SetText or grows at its top through Insert.
 */
#include "ui/news/CMyNewsBoardWin.h"

#include "client/CommandNumbers.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace NewsWindowSupport;

CMyNewsBoardWin::CMyNewsBoardWin(CMyQtNewsFrontEnd& news) : CMyWindow(EMyUIKind::News) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    fPost = Button(QStringLiteral("Post a Message"), row);
    row->addStretch();
    layout->addLayout(row);
    fText = new QPlainTextEdit;
    fText->setReadOnly(true);
    layout->addWidget(fText);
    // The lambda keeps a reference to news, so the front end has to outlive this connection.
    connect(fPost, &QPushButton::clicked, this, [this, &news] { news.Hit(kCmd_OldPostNews, this); });
    resize(520, 420);
}

void CMyNewsBoardWin::SetText(const QString& text) {
    fText->setPlainText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    fText->moveCursor(QTextCursor::Start);
}

// Read-only stops typing, not a document cursor: "new\r" put before "old" gives "new\nold".
void CMyNewsBoardWin::Insert(const QString& text) {
    QTextCursor cursor(fText->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}
