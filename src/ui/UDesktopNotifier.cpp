/*
 * Shows desktop notifications over the session bus and runs a callback when one is clicked.
 * Notify() connects on first use and queues until the service has listed its capabilities, after
 * which CapabilitiesKnown() sends the queue. Send() learns the notification's id from the reply,
 * and that id links later bus signals to the stored callback. Two helpers for chat text stand
 * apart from this: one tells whether a line mentions the user, the other shortens a text to one
 * line.
 */
#include "ui/UDesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QVariantMap>
#include <QtDebug>

namespace {

// Notifications asked for before the service has answered; more than this are dropped.
constexpr std::size_t kMaxWaiting = 16;

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\t');
}

QString SkipBlanks(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return text.mid(i);
}

} // namespace

UDesktopNotifier::UDesktopNotifier(QObject* parent) : QObject(parent) {}

UDesktopNotifier::~UDesktopNotifier() = default;

bool UDesktopNotifier::Connect() {
    if (fBus) return true;
    // A missing session bus is remembered, so later calls give up at once instead of trying again.
    if (fUnusable) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fUnusable = true;
        qInfo("desktop notifications are off: no session bus");
        return false;
    }
    fBus = bus;
    bus.connect(Latin(kService), Latin(kPath), Latin(kInterface), QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(Latin(kService), Latin(kPath), Latin(kInterface), QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
    // Whether bodies are read as markup decides how texts from other users are sent; the first
    // notifications wait for the answer.
    const QDBusMessage ask = QDBusMessage::createMethodCall(Latin(kService), Latin(kPath), Latin(kInterface),
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        call->deleteLater();
        if (reply.isError()) {
            qInfo("desktop notifications are off: %s", qPrintable(reply.error().message()));
            CapabilitiesKnown(false, false);
        } else {
            CapabilitiesKnown(true, reply.value().contains(QStringLiteral("body-markup")));
        }
    });
    // True means only that the bus is there. The service has not answered yet, so Notify() still
    // has to look at fReady.
    return true;
}

void UDesktopNotifier::CapabilitiesKnown(bool ok, bool markup) {
    fReady = ok;
    fUnusable = !ok;
    fMarkup = markup;
    // The queue is emptied before anything is sent, and the flags are set before that because
    // Send() checks them. If the service failed, the queued notifications are dropped.
    const std::vector<SPending> waiting = std::exchange(fWaiting, {});
    if (!ok) return;
    for (const SPending& pending : waiting)
        Send(pending);
}

void UDesktopNotifier::Notify(const QString& summary, const QString& body, std::function<void()> onClick,
                              const QString& replaceKey) {
    if (!Connect()) return;
    SPending pending{summary, body, std::move(onClick), replaceKey};
    if (!fReady) {
        // When the queue is full, the new notification is the one dropped; those already waiting
        // keep their places.
        if (fWaiting.size() < kMaxWaiting) fWaiting.push_back(std::move(pending));
        return;
    }
    Send(pending);
}

void UDesktopNotifier::Send(const SPending& pending) {
    if (!fBus || fUnusable) return;
    // 0 asks for a new notification. A known key supplies the id of the earlier one, which the
    // service then updates in place.
    uint replaces = 0;
    if (!pending.replaceKey.isEmpty())
        if (auto it = fReplace.find(pending.replaceKey); it != fReplace.end()) replaces = it->second;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.vantrel.Vantrel"));
    // The hint has to go over the bus as a byte; a plain 1 would be sent as an int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    QDBusMessage call = QDBusMessage::createMethodCall(Latin(kService), Latin(kPath), Latin(kInterface),
                                                       QStringLiteral("Notify"));
    // Texts come from other users: a service that reads markup gets them escaped.
    const QString body = fMarkup ? pending.body.toHtmlEscaped() : pending.body;
    // The order and types of these arguments form the call's D-Bus signature, hence the explicit
    // int. The action list holds pairs of key and label, and -1 leaves the display time to the
    // service.
    call << QCoreApplication::applicationName() << replaces << QStringLiteral("vantrel") << pending.summary
         << body << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(fBus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onClick = pending.onClick, key = pending.replaceKey](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    qInfo("a desktop notification failed: %s", qPrintable(reply.error().message()));
                    return;
                }
                ++fDelivered;
                const uint id = reply.value();
                if (!key.isEmpty()) fReplace[key] = id;
                Remember(id, onClick);
            });
}

void UDesktopNotifier::Remember(uint id, std::function<void()> onClick) {
    if (!onClick) return;
    // A replaced notification can keep its id. It then gets the new callback but no second entry
    // in fOrder, so the two containers stay the same size and the trimming below drops the oldest
    // ids correctly.
    if (fClicks.find(id) == fClicks.end()) fOrder.push_back(id);
    fClicks[id] = std::move(onClick);
    while (fOrder.size() > kMaxPending) {
        fClicks.erase(fOrder.front());
        fOrder.pop_front();
    }
}

// Clears the id from all three containers. With its key gone too, the next notification under that
// key starts a new one instead of naming a closed one.
void UDesktopNotifier::Forget(uint id) {
    fClicks.erase(id);
    std::erase(fOrder, id);
    std::erase_if(fReplace, [id](const auto& entry) { return entry.second == id; });
}

void UDesktopNotifier::ActionInvoked(uint id, const QString& action) {
    // Other programs' notifications come by too: only our own ids are acted on.
    auto it = fClicks.find(id);
    if (it == fClicks.end()) return;
    // The callback is copied because Forget() destroys the map entry that `it` points to.
    // Forgetting first also means it runs at most once, even if it causes further notifications.
    // Any action uses up the id, but only "default" runs the callback.
    const std::function<void()> onClick = it->second;
    Forget(id);
    if (action == QStringLiteral("default") && onClick) onClick();
}

void UDesktopNotifier::NotificationClosed(uint id, uint reason) {
    (void)reason;
    Forget(id);
}

// True when someone else's line contains the user's name as a whole word. `speaker` and `text` may
// be null; otherwise they are filled in even when the result is false.
bool ChatLineNamesUser(const QString& line, const QString& userName, QString* speaker, QString* text) {
    const QString name = userName.trimmed();
    const QString trimmed = SkipBlanks(line);
    QString who;
    QString said = trimmed;
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    // "Ann: hi Bob" splits into speaker "Ann" and text "hi Bob". A colon at the very start or
    // beyond position 64 is taken as part of the text, and the speaker stays empty.
    if (colon >= 1 && colon <= 64) {
        who = trimmed.left(colon).trimmed();
        said = SkipBlanks(trimmed.mid(colon + 1));
    }
    if (speaker) *speaker = who;
    if (text) *text = said;
    if (name.isEmpty()) return false;
    // The patterns are kept for the name they were made for: chat lines come one after another.
    static QString patternsFor;
    static QRegularExpression named, own;
    if (patternsFor != name || !named.isValid()) {
        // The name must not touch a letter, digit or underscore: "Bob" is found in "hi bob!" but
        // not in "Bobby". Unlike \b, this also works for names that begin or end with punctuation,
        // and escape() keeps characters such as "." literal.
        const QString word = QStringLiteral("(?<![\\p{L}\\p{N}_])") + QRegularExpression::escape(name) +
                             QStringLiteral("(?![\\p{L}\\p{N}_])");
        named = QRegularExpression(word, QRegularExpression::CaseInsensitiveOption);
        // Lines without a speaker ("*** name waves") belong to the user when they start with the name.
        own =
            QRegularExpression(QStringLiteral("^[*\\s]*") + word, QRegularExpression::CaseInsensitiveOption);
        patternsFor = name;
    }
    if (!who.isEmpty()) return who.compare(name, Qt::CaseInsensitive) != 0 && named.match(said).hasMatch();
    // For the user Bob, "*** Bob waves" is his own line and gives false, while "*** Ann waves to
    // Bob" gives true.
    return !own.match(said).hasMatch() && named.match(said).hasMatch();
}

QString FirstLineOf(const QString& text, int maxChars) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    QString first;
    // Lines holding only blanks are passed over; if there is nothing else, the result is empty.
    for (const QString& part : text.split(breaks, Qt::SkipEmptyParts)) {
        first = part.trimmed();
        if (!first.isEmpty()) break;
    }
    // The ellipsis counts towards the limit: with maxChars 10, a line of 12 characters keeps 9 and
    // gains the ellipsis. maxChars has to be at least 1.
    if (first.size() > maxChars) first = first.left(maxChars - 1) + QChar(0x2026);
    return first;
}
