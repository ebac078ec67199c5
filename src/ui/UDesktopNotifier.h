#pragma once
// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). Every call is asynchronous: a desktop without the service, or without a session bus,
// only means that no notification appears. Clicking a notification runs the action given with it.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class UDesktopNotifier : public QObject {
    Q_OBJECT

public:
    // The session bus is opened on the first notification, so a run that never notifies never touches it.
    explicit UDesktopNotifier(QObject* parent = nullptr);
    ~UDesktopNotifier() override;

    // Shows `summary` with `body` (plain text). Notifications given the same non-empty `replaceKey` replace
    // each other on screen, so a stream of them does not pile up. `onClick` runs when the user clicks the
    // notification.
    void Notify(const QString& summary, const QString& body, std::function<void()> onClick,
                const QString& replaceKey = {});
    // Notifications sent and answered by the service (for the tests and the log).
    int DeliveredCount() const { return fDelivered; }
    // False once the bus or the service failed: later notifications are not attempted.
    bool IsUsable() const { return !fUnusable; }

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // Clicks remembered at most: the oldest is forgotten first.
    static constexpr std::size_t kMaxPending = 64;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    struct SPending {
        QString summary;
        QString body;
        std::function<void()> onClick;
        QString replaceKey;
    };
    bool Connect();
    void CapabilitiesKnown(bool ok, bool markup);
    void Send(const SPending& pending);
    void Remember(uint id, std::function<void()> onClick);
    void Forget(uint id);

    std::optional<QDBusConnection> fBus;
    bool fReady = false; // the service answered which capabilities it has
    bool fUnusable = false;
    bool fMarkup = false; // the service reads markup in bodies: texts are escaped
    int fDelivered = 0;
    std::map<uint, std::function<void()>> fClicks;
    std::deque<uint> fOrder;
    std::vector<SPending> fWaiting; // sent once the capabilities are known
    std::map<QString, uint> fReplace;
};

// Whether a public or private chat line was written by someone else and names `userName` (a whole word,
// case ignored). Lines come as "   name:  text"; `speaker` and `text` get the two parts (for a line
// without a speaker, the whole line).
bool ChatLineNamesUser(const QString& line, const QString& userName, QString* speaker = nullptr,
                       QString* text = nullptr);
// The first non-empty line of a message, cut to `maxChars` with an ellipsis.
QString FirstLineOf(const QString& text, int maxChars = 120);
