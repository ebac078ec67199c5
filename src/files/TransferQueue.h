#pragma once
// The kept transfer queue: every transfer not yet complete (queued, running, paused, waiting to retry or
// failed) is written to a small file in the client home's Data folder, so that after the program was
// closed, killed or the machine restarted the next connection to the same server (address and login)
// can take them up again from their partial files. The file is replaced as a whole on every change
// (written aside, flushed, then renamed over the old one), so a reader never sees half of it. It holds
// no password.
//
// Transfer settings (how many run at once, the bandwidth limits, the servers whose kept transfers resume
// without asking) live in a file of their own beside it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct SMyKeptTransfer {
    enum class State { Queued, Running, Paused, Retrying, Failed };

    uint64_t id = 0;
    QString server; // "host:port" as connected to
    QString login;  // the account's login (empty for a guest)
    bool upload = false;
    bool folder = false;
    QByteArray path;   // the server folder (path data)
    QByteArray name;   // the server item name (Mac Roman)
    QString localPath; // the local file, or the local folder of a folder transfer
    State state = State::Queued;
    bool started = false; // data has moved: a partial exists on one side
    int attempt = 0;      // retries so far
    QString error;        // why it failed or retries

    bool SameTransfer(const SMyKeptTransfer& other) const;
    static QString StateText(State state);
};

struct SMyTransferSettings {
    int maxRunning = 1;        // queued transfers running at once, 1 to 8
    uint32_t downloadKBps = 0; // kilobytes of 1000 bytes per second; 0 is no limit
    uint32_t uploadKBps = 0;
    int maxAttempts = 8; // 1 never tries again
    uint32_t retryFirstDelayMs = 2000;
    QStringList alwaysResume; // "login@host:port" of the servers whose kept transfers resume unasked

    static QString ServerKey(const QString& server, const QString& login);
};

class CMyTransferQueue {
public:
    // The files in `folder` (the client home's Data folder); nothing is read or written before Load.
    explicit CMyTransferQueue(const QString& folder);

    // Reads both files; what cannot be read is left out (a damaged file gives an empty queue).
    void Load();
    const std::vector<SMyKeptTransfer>& Entries() const { return fEntries; }
    const SMyKeptTransfer* Find(uint64_t id) const;

    // Keeps a transfer: the entry for the same transfer (server, login, direction, item and local path)
    // when there is one, else a new one at the end. Returns its id.
    uint64_t Keep(const SMyKeptTransfer& transfer, bool* existed = nullptr);
    void SetState(uint64_t id, SMyKeptTransfer::State state, int attempt = 0, const QString& error = {});
    void SetStarted(uint64_t id);
    void Remove(uint64_t id);
    // Puts the entries `ids` in this order, in the places they held among themselves.
    void Reorder(const std::vector<uint64_t>& ids);
    std::vector<SMyKeptTransfer> ForServer(const QString& server, const QString& login) const;

    const SMyTransferSettings& Settings() const { return fSettings; }
    void SetSettings(const SMyTransferSettings& settings);

    QString QueueFile() const { return fFolder + QStringLiteral("/Transfer Queue"); }
    QString SettingsFile() const { return fFolder + QStringLiteral("/Transfer Options"); }

    // The file formats (JSON), for the files and the tests.
    static QByteArray Serialize(const std::vector<SMyKeptTransfer>& entries);
    static bool Parse(const QByteArray& bytes, std::vector<SMyKeptTransfer>& entries);
    static QByteArray SerializeSettings(const SMyTransferSettings& settings);
    static bool ParseSettings(const QByteArray& bytes, SMyTransferSettings& settings);

private:
    void Save();

    QString fFolder;
    std::vector<SMyKeptTransfer> fEntries;
    SMyTransferSettings fSettings;
    uint64_t fNextId = 1;
};
