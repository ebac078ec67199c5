/*
 * Builds the windows for writing, reading, gathering and recovering private messages, and the
 * broadcast dialog. The two reading windows do not answer a message themselves: Reply sends a
 * command to the front end with the window as its source, and the front end can then ask that
 * window which message is meant. The gathering window keeps its messages only in its list items,
 * under three data roles, and the text box below is refilled from the current item. It emits
 * MessageDropped when it discards a message on its own account, so that the owner can forget the
 * id.
 */
#include "ui/PrivMsgWindows.h"
#include "client/CommandNumbers.h"

#include "client/MacText.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QString Lines(QString text) {
    // Pairs are replaced before single returns; otherwise each "\r\n" would become two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Names come from the server: shown as they are, never read as markup.
QLabel* BoldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

CMySendPrivMsgWin::CMySendPrivMsgWin(const QString& userName, const QString& quotation, QWidget* parent)
    : CMyDialog(EMyUIKind::SendPrivMsg, parent) {
    setWindowTitle(QStringLiteral("Send Message"));
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateMessage));
    auto* layout = new QVBoxLayout(this);
    auto* to = new QHBoxLayout;
    to->addWidget(new QLabel(QStringLiteral("To:"), this));
    to->addWidget(BoldLabel(userName, this), 1);
    layout->addLayout(to);
    // The quotation box exists only for a reply. It is a local widget that nothing reads back, so
    // Text() returns just what the user typed.
    if (!quotation.isEmpty()) {
        layout->addWidget(new QLabel(QStringLiteral("Replying to:"), this));
        auto* quote = new QPlainTextEdit(Lines(quotation), this);
        quote->setReadOnly(true);
        quote->setMaximumHeight(80);
        quote->setTabChangesFocus(true);
        layout->addWidget(quote);
    }
    fText = new QPlainTextEdit(this);
    // Tab moves on to the buttons instead of putting a tab character into the message.
    fText->setTabChangesFocus(true);
    fText->setAccessibleName(QStringLiteral("Message"));
    layout->addWidget(fText, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    fSend = new QPushButton(QStringLiteral("Send Message"), this);
    AddButtonRow(layout, cancel, fSend);
    setFocusProxy(fText);
    // The text box, not the quotation above it, has the cursor when the window comes up.
    fText->setFocus(Qt::OtherFocusReason);
    resize(380, 260);
}

QString CMySendPrivMsgWin::Text() const {
    return fText->toPlainText();
}

// The sender's name is kept in two forms: the title and label show the QString, while SenderName()
// returns the bytes made by QStringToMac().
CMyPrivMsgWin::CMyPrivMsgWin(uint32_t windowId, uint16_t senderId, const QString& senderName, QWidget* parent)
    : CMyWindow(EMyUIKind::PrivMsg, parent), fWindowID(windowId), fSenderID(senderId),
      fSenderName(QStringToMac(senderName)) {
    setWindowTitle(QStringLiteral("Private message from: ") + senderName);
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateMessage));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* from = new QHBoxLayout;
    from->addWidget(new QLabel(QStringLiteral("Received:"), this));
    from->addWidget(BoldLabel(senderName, this), 1);
    layout->addLayout(from);
    fAuto = new QLabel(QStringLiteral("(automatic response)"), this);
    fAuto->setForegroundRole(QPalette::PlaceholderText);
    // The automatic-response note, the quotation and its heading start hidden. SetContent()
    // decides which of them appear.
    fAuto->hide();
    layout->addWidget(fAuto);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    fText->setTabChangesFocus(true);
    fText->setAccessibleName(QStringLiteral("Message"));
    layout->addWidget(fText, 2);
    fQuoteLabel = new QLabel(QStringLiteral("Your original message:"), this);
    fQuote = new QPlainTextEdit(this);
    fQuote->setReadOnly(true);
    fQuote->setTabChangesFocus(true);
    fQuoteLabel->hide();
    fQuote->hide();
    layout->addWidget(fQuoteLabel);
    layout->addWidget(fQuote, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    fReply = new QPushButton(QStringLiteral("Reply"), this);
    fReply->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(fReply);
    layout->addLayout(buttons);
    // The local pointer `close` hides the method of the same name, so the call needs `this->`.
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    connect(fReply, &QPushButton::clicked, this, [this] {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(kCmd_ReplyPrivMsg, 1, QApplication::keyboardModifiers(), this);
    });
    setFocusProxy(fReply);
    resize(380, 240);
}

// Sets every changeable part each time, so a second call leaves nothing behind from the first. An
// empty quotation hides both the box and its heading.
void CMyPrivMsgWin::SetContent(const QString& text, const QString& quotation, bool automaticResponse) {
    fText->setPlainText(Lines(text));
    fQuote->setPlainText(Lines(quotation));
    fQuoteLabel->setVisible(!quotation.isEmpty());
    fQuote->setVisible(!quotation.isEmpty());
    fAuto->setVisible(automaticResponse);
}

QString CMyPrivMsgWin::Text() const {
    return fText->toPlainText();
}

QString CMyPrivMsgWin::Quotation() const {
    return fQuote->toPlainText();
}

void CMyPrivMsgWin::ApplyAccess(bool mayReply) {
    fReply->setEnabled(mayReply);
}

namespace {

// The roles count up from Qt::UserRole, where Qt leaves room for application data, and hold the
// window id, the whole text and the quotation of one message.
enum { kIdRole = Qt::UserRole, kTextRole, kQuoteRole };

} // namespace

CMyGatheredMsgsWin::CMyGatheredMsgsWin(QWidget* parent) : CMyWindow(EMyUIKind::PrivMsg, parent) {
    setWindowTitle(QStringLiteral("Private Messages"));
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateMessage));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Many message windows are open; further private messages are gathered here."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    fList = new QListWidget(this);
    fList->setAccessibleName(QStringLiteral("Gathered messages"));
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(fList, 2);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    fText->setTabChangesFocus(true);
    fText->setAccessibleName(QStringLiteral("Message"));
    layout->addWidget(fText, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    fRemove = new QPushButton(QStringLiteral("Remove"), this);
    fReply = new QPushButton(QStringLiteral("Reply"), this);
    fReply->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(fRemove);
    buttons->addWidget(fReply);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    connect(fRemove, &QPushButton::clicked, this, [this] {
        // The id is read before the removal, because afterwards the selection points at another
        // row or at none. 0 stands for no selection. RemoveMessage() is silent, so the signal is
        // emitted here.
        const uint32_t id = SelectedID();
        if (id == 0) return;
        RemoveMessage(id);
        emit MessageDropped(id);
    });
    connect(fReply, &QPushButton::clicked, this, [this] {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(kCmd_ReplyPrivMsg, 1, QApplication::keyboardModifiers(), this);
    });
    // Every change of the current row refills the text box, whether it comes from the user,
    // Select() or AddMessage().
    connect(fList, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
    resize(420, 360);
}

// Adds the message at the end, which keeps the rows in order of arrival, oldest first. The row
// shows the sender and at most 200 characters of the first line; the whole text and the quotation
// travel in the item's data.
void CMyGatheredMsgsWin::AddMessage(const SMyPrivMsgInfo& message) {
    // List items draw their text as it is; the first line stands for the message.
    QString line = Lines(message.text).section(QLatin1Char('\n'), 0, 0).left(200);
    if (message.automaticResponse) line += QStringLiteral("  (automatic response)");
    auto* item = new QListWidgetItem(message.senderName + QStringLiteral(":  ") + line);
    item->setData(kIdRole, message.windowId);
    item->setData(kTextRole, Lines(message.text));
    item->setData(kQuoteRole, Lines(message.quote));
    fList->addItem(item);
    // With 200 messages in place, a new one makes 201 and row 0 goes. Its id has to be read before
    // the item is deleted, and takeItem() gives up ownership, so the delete is needed. The loop
    // runs after the addition, so the newest message is kept.
    while (fList->count() > kMaxMessages) {
        const uint32_t oldest = fList->item(0)->data(kIdRole).toUInt();
        delete fList->takeItem(0);
        emit MessageDropped(oldest);
    }
    // Only an empty selection is filled. While the user is reading one message, an arriving one
    // does not take its place.
    if (fList->currentRow() < 0) fList->setCurrentRow(0);
}

bool CMyGatheredMsgsWin::RemoveMessage(uint32_t windowId) {
    for (int row = 0; row < fList->count(); ++row)
        if (fList->item(row)->data(kIdRole).toUInt() == windowId) {
            delete fList->takeItem(row);
            // Called directly instead of relying on currentRowChanged, so the text and the Remove
            // button match the selection once the row is really gone.
            ShowSelected();
            return true;
        }
    return false;
}

// Moving the current row makes ShowSelected() run through the signal. An unknown id leaves the
// selection as it was.
bool CMyGatheredMsgsWin::Select(uint32_t windowId) {
    for (int row = 0; row < fList->count(); ++row)
        if (fList->item(row)->data(kIdRole).toUInt() == windowId) {
            fList->setCurrentRow(row);
            return true;
        }
    return false;
}

// Returns 0 when no row is current, so 0 cannot serve as the id of a message here.
uint32_t CMyGatheredMsgsWin::SelectedID() const {
    const QListWidgetItem* item = fList->currentItem();
    return item ? item->data(kIdRole).toUInt() : 0;
}

QList<uint32_t> CMyGatheredMsgsWin::MessageIDs() const {
    QList<uint32_t> ids;
    for (int row = 0; row < fList->count(); ++row)
        ids.append(fList->item(row)->data(kIdRole).toUInt());
    return ids;
}

int CMyGatheredMsgsWin::Count() const {
    return fList->count();
}

// This is the text as displayed, so it includes the quotation and its heading when the message has
// one.
QString CMyGatheredMsgsWin::SelectedText() const {
    return fText->toPlainText();
}

void CMyGatheredMsgsWin::ApplyAccess(bool mayReply) {
    fReply->setEnabled(mayReply);
}

// Brings the text box and the Remove button in line with the current item. It leaves Reply alone,
// since that button follows the access right given to ApplyAccess().
void CMyGatheredMsgsWin::ShowSelected() {
    const QListWidgetItem* item = fList->currentItem();
    fRemove->setEnabled(item != nullptr);
    if (!item) {
        fText->clear();
        return;
    }
    QString text = item->data(kTextRole).toString();
    const QString quote = item->data(kQuoteRole).toString();
    // A message "Yes" quoting "Lunch?" is shown as "Yes", an empty line, the heading, then
    // "Lunch?". Without a quotation, the text stands alone.
    if (!quote.isEmpty()) text += QStringLiteral("\n\nYour original message:\n") + quote;
    fText->setPlainText(text);
}

CMyCouldNotSendPrivMsgWin::CMyCouldNotSendPrivMsgWin(const QString& userName, const QString& text,
                                                     QWidget* parent)
    : CMyDialog(EMyUIKind::CouldNotSendPrivMsg, parent) {
    setWindowTitle(QStringLiteral("User has Disconnected"));
    setWindowIcon(UIcons::Icon(IconIDs::kMessageAlert));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(UIcons::Pixmap(IconIDs::kMessageAlert, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(this);
    label->setText(QStringLiteral("Your message could not be sent because the user is no longer connected:"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    layout->addLayout(row);
    layout->addWidget(BoldLabel(userName, this));
    // The unsent text is read-only but can still be selected, so the user can copy it and use it
    // elsewhere.
    auto* copy = new QPlainTextEdit(Lines(text), this);
    copy->setReadOnly(true);
    copy->setTabChangesFocus(true);
    copy->setAccessibleName(QStringLiteral("Unsent message"));
    layout->addWidget(copy, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { Hit(1); });
    resize(380, 240);
}

CMyBroadcastWin::CMyBroadcastWin(QWidget* parent) : CMyDialog(EMyUIKind::Broadcast, parent) {
    setWindowTitle(QStringLiteral("Broadcast"));
    setWindowIcon(UIcons::Icon(IconIDs::kBroadcast));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("Enter a message to display to all connected users and click the 'Send' button"),
        this);
    label->setWordWrap(true);
    layout->addWidget(label);
    fText = new QPlainTextEdit(this);
    fText->setTabChangesFocus(true);
    fText->setAccessibleName(QStringLiteral("Broadcast message"));
    layout->addWidget(fText, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* send = new QPushButton(QStringLiteral("Send"), this);
    AddButtonRow(layout, cancel, send);
    // Focus given to the dialog goes on to the text box, so typing starts in the message.
    setFocusProxy(fText);
    resize(380, 220);
}

QString CMyBroadcastWin::Text() const {
    return fText->toPlainText();
}
