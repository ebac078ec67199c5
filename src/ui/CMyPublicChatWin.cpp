/*
 * Implements the public chat window and the entry line that private chat windows use too. The
 * entry turns Return into a Send signal that says whether the line is an emote, and the window
 * joins that signal and its two buttons in one chat send command to CMyQtFrontEnd. The text does
 * not travel with the command: whoever handles it fetches the line through TakeInput, which
 * empties the entry.
 */
#include "ui/CMyPublicChatWin.h"
#include "client/CommandNumbers.h"

#include "ui/CMyChatView.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

CMyChatEntry::CMyChatEntry(QWidget* parent) : QLineEdit(parent) {
    // A chat line is at most 2048 bytes; the core refuses longer ones, so the entry never gets near it
    // with room for multi-byte characters the codec will turn into one byte each.
    setMaxLength(4096);
    setPlaceholderText(QStringLiteral("Type a line and press Return (Ctrl+Return: emote)"));
}

// Handles both the main Return key and the one on the number pad. The base class does not see
// these keys, so QLineEdit's own returnPressed signal is not emitted; listeners must connect to
// Send. Only Ctrl decides on an emote, so Shift+Return sends a plain line.
void CMyChatEntry::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit Send((event->modifiers() & Qt::ControlModifier) != 0);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

CMyPublicChatWin::CMyPublicChatWin(QWidget* parent) : CMyWindow(EMyUIKind::PublicChat, parent) {
    setWindowTitle(QStringLiteral("Public Chat"));
    setWindowIcon(UIcons::Icon(IconIDs::kChat));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    fSubject = new QLineEdit(this);
    fSubject->setReadOnly(true);
    fSubject->setPlaceholderText(QStringLiteral("No subject"));
    fSubject->setAccessibleName(QStringLiteral("Subject"));
    fTranscript = new CMyChatView(this);
    fTranscript->setAccessibleName(QStringLiteral("Chat transcript"));
    fEntry = new CMyChatEntry(this);
    fEntry->setAccessibleName(QStringLiteral("Chat entry"));
    fSend = new QPushButton(QStringLiteral("Send"), this);
    fEmote = new QPushButton(QStringLiteral("Emote"), this);
    fSend->setAutoDefault(false);
    fEmote->setAutoDefault(false);

    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(fEntry, 1);
    entryRow->addWidget(fSend);
    entryRow->addWidget(fEmote);
    layout->addWidget(fSubject);
    layout->addWidget(fTranscript, 1);
    layout->addLayout(entryRow);
    // Tab order is built pair by pair, each call continuing from the last: entry, Send, Emote,
    // transcript, subject. Without it the subject, created first, would come first.
    setTabOrder(fEntry, fSend);
    setTabOrder(fSend, fEmote);
    setTabOrder(fEmote, fTranscript);
    setTabOrder(fTranscript, fSubject);
    setFocusProxy(fEntry);

    auto send = [this](bool emote) {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(kCmd_ChatSend, emote ? 2 : 1, QApplication::keyboardModifiers(), this);
    };
    connect(fEntry, &CMyChatEntry::Send, this, send);
    // The clicked signal carries a checked flag, which would land in the emote argument if it were
    // connected directly, so each button passes its own fixed value.
    connect(fSend, &QPushButton::clicked, this, [send] { send(false); });
    connect(fEmote, &QPushButton::clicked, this, [send] { send(true); });
    resize(500, 320);
}

void CMyPublicChatWin::SetColors(const SMyColorInfo& colors) {
    fTranscript->SetColors(colors);
}

void CMyPublicChatWin::SetSubject(const QString& subject) {
    fSubject->setText(subject);
}

QString CMyPublicChatWin::TakeInput() {
    const QString text = fEntry->text();
    fEntry->clear();
    return text;
}
