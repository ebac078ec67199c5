/*
 * Builds the plain message window, the question with numbered buttons and the window that waits
 * for a count to reach zero. All three share one layout, an icon beside a selectable plain-text
 * label. The two dialogs report a button through Hit() with its 1-based number, while the message
 * window closes itself on OK and hands Reply to the front end.
 */
#include "ui/MessageWindows.h"
#include "client/CommandNumbers.h"

#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

QString DisplayLines(QString text) {
    // The pair goes first: replacing single returns first would turn "a\r\nb" into "a\n\nb" and
    // show an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

namespace {

QLabel* TextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(DisplayLines(text), parent);
    label->setWordWrap(true);
    // Message text is shown literally, so a "<b>" in it appears as typed instead of being taken as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setMinimumWidth(280);
    label->setMaximumWidth(460);
    return label;
}

QHBoxLayout* IconRow(int iconId, QLabel* text, QWidget* parent) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(parent);
    icon->setPixmap(UIcons::Pixmap(iconId, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

} // namespace

CMyMessageWin::CMyMessageWin(const QString& title, const QString& text, int iconId, bool reply,
                             QWidget* parent)
    : CMyWindow(EMyUIKind::Message, parent), fTitle(title), fMessage(text) {
    setWindowTitle(title);
    setWindowIcon(UIcons::Icon(iconId));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    fText = TextLabel(text, this);
    layout->addLayout(IconRow(iconId, fText, this));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (reply) {
        auto* answer = new QPushButton(QStringLiteral("Reply"), this);
        answer->setAutoDefault(false);
        buttons->addWidget(answer);
        // Reply does not close the window here. The front end gets the command together with this
        // window, which tells it what is being answered.
        connect(answer, &QPushButton::clicked, this, [this] {
            if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
                fe->WindowHit(kCmd_ReplyPrivMsg, 1, QApplication::keyboardModifiers(), this);
        });
    }
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { ForceClose(); });
    setFocusProxy(ok);
}

QString CMyMessageWin::Text() const {
    return fText->text();
}

CMyQuestionWin::CMyQuestionWin(const QString& title, const QString& text, const QStringList& buttons,
                               int iconId, QWidget* parent)
    : CMyDialog(EMyUIKind::Question, parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    fText = TextLabel(text, this);
    layout->addLayout(IconRow(iconId, fText, this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // An empty list becomes a single OK, so fButtons.first() below has something to return.
    const QStringList labels = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    // Shown right to left so the first (default) button ends up at the right edge.
    for (int i = int(labels.size()) - 1; i >= 0; --i) {
        auto* button = new QPushButton(labels[i], this);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { Hit(i + 1); });
        // Prepending undoes the backward loop, so fButtons is in label order. For {"Yes", "No"},
        // No is added first and sits on the left, Yes ends on the right, and the list reads Yes,
        // No, matching hits 1 and 2.
        fButtons.prepend(button);
    }
    fButtons.first()->setDefault(true);
    layout->addLayout(row);
}

QString CMyQuestionWin::Text() const {
    return fText->text();
}

QPushButton* CMyQuestionWin::ButtonAt(int oneBased) const {
    return oneBased >= 1 && oneBased <= fButtons.size() ? fButtons[oneBased - 1] : nullptr;
}

// Looks for a button by its exact text "Cancel" and reports that button's number. Without one, a
// lone button counts as the answer; with several, the dialog stays open, because no choice can be
// assumed.
void CMyQuestionWin::reject() {
    for (int i = 0; i < fButtons.size(); ++i)
        if (fButtons[i]->text() == QStringLiteral("Cancel")) {
            Hit(i + 1);
            return;
        }
    if (fButtons.size() == 1) Hit(1);
}

CMyWaitWin::CMyWaitWin(const SMyWaitWindowInfo& info, QWidget* parent)
    : CMyDialog(EMyUIKind::Question, parent), fInfo(info) {
    setWindowTitle(info.title);
    auto* layout = new QVBoxLayout(this);
    fText = TextLabel(info.text ? info.text() : QString(), this);
    layout->addLayout(IconRow(IconIDs::kTasks, fText, this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Numbered from left to right, unlike the question above. Refresh() and reject() rely on the
    // numbers: 2 means the wait is over, 1 is the answer to a dismissal.
    for (int i = 0; i < info.buttons.size(); ++i) {
        auto* button = new QPushButton(info.buttons[i], this);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { Hit(i + 1); });
    }
    layout->addLayout(row);
    fTimer = new QTimer(this);
    fTimer->setInterval(250);
    connect(fTimer, &QTimer::timeout, this, &CMyWaitWin::Refresh);
    fTimer->start();
}

void CMyWaitWin::Refresh() {
    // Both callbacks are optional. Without `remaining` the window never ends by itself. At zero
    // the timer stops before Hit(2), so no later tick can report the end a second time.
    if (fInfo.remaining && fInfo.remaining() == 0) {
        fTimer->stop();
        Hit(2);
        return;
    }
    if (fInfo.text) fText->setText(fInfo.text());
}

QString CMyWaitWin::Text() const {
    return fText->text();
}
