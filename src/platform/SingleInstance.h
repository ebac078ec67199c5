#pragma once
// One running program per client home: a later launch hands its command-line items (vantrel: URLs and
// documents) over a local socket in the user's runtime folder to the program already running, and ends.
// The socket is the user's own (mode 0600 in a 0700 folder), so other local users cannot hand it anything.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CMySingleInstance : public QObject {
public:
    // `home` tells apart programs run with their own client homes (tests, portable copies).
    explicit CMySingleInstance(const QString& home);
    ~CMySingleInstance() override;

    // The socket's path: $XDG_RUNTIME_DIR (else the system's runtime location) / vantrel-<hash of home>.
    QString SocketPath() const { return fPath; }

    // Hands `items` to a running program; true when one took them (this launch should then end).
    bool HandOver(const QStringList& items, int timeoutMs = 3000);
    // Becomes the running program: `onItems` gets what later launches hand over. A socket left by a program
    // that is gone is replaced. False when it cannot listen.
    bool Listen(std::function<void(const QStringList&)> onItems);

private:
    QString fPath;
    std::unique_ptr<QLocalServer> fServer;
    std::function<void(const QStringList&)> fOnItems;
};
