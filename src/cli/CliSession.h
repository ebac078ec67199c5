#pragma once
// The terminal client's run: connect and log in with the command line's choices, then run the commands of
// -c (or those typed on standard input) once the login completed, and report failures with their detail.

#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "client/Prefs.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

class CMyApplication;
class CMyTask;

struct SCliOptions {
    QString fetchUrl; // --fetch: only fetch this URL
    QString fetchOutput;
    QString home;
    QString login;
    bool hasLogin = false;
    QString password;
    bool hasPassword = false;
    bool secure = false;
    bool tunnel = false;
    bool agree = false;
    QString name;
    int icon = -1;
    QString socks;
    bool refuseMessages = false;
    bool refuseChat = false;
    bool hasAutoResponse = false;
    QString autoResponse;
    bool noJoinLeave = false;
    bool logMessages = false;
    QString commands;
    bool hasCommands = false;
    QString address;
    // --tracker HOST [--search TERMS]: list a tracker instead of connecting.
    QString tracker;
    QString search;
};

// Exit codes.
enum : int {
    kExitOK = 0,
    kExitSessionFailed = 1,
    kExitUsage = 2,
    kExitCommandFailed = 3,
    kExitCancelled = 130
};

class CliSession : public QObject, public CliContext {
    Q_OBJECT

public:
    explicit CliSession(SCliOptions options);
    ~CliSession() override;

    // Starts the session; false when nothing can run (the failure has been printed and `exitCode` set).
    bool Start();
    int exitCode = kExitOK;

    // CliContext
    CMyApplication& App() override { return *fApp; }
    CliFrontEnd& FrontEnd() override { return fFrontEnd; }
    bool Interactive() const override { return !fOptions.hasCommands; }
    void Done() override { CommandDone(); }
    void Failed(const QString& message) override { CommandFailed(message); }
    void TrackTask(CMyTaskHandle task, std::function<void()> onSuccess) override;
    using CliContext::TrackTask;
    uint32_t LastPrivateMessage() const override { return fLastMessageWin; }
    void HoldUserInfo(uint16_t userId) override;
    QStringList HeldUserInfo() const override { return {fInfoTitle, fInfoText}; }
    void EndSession() override;
    void WaitFor(int ms) override;
    void SetCancel(std::function<void()> cancel) override { fOnCancel = std::move(cancel); }

private:
    enum class EState { Connecting, Ready, Ending };

    void OnProgress();
    void OnNotConnected();
    void OnInput();
    void RunNext();
    void RunCommand(const QString& line);
    void CommandDone();
    void CommandFailed(const QString& message);
    void TrackedTaskEnded(const SMyTaskEnd& end);
    // Ends the run after a failure: prints its cause once (the first error or alert held, else
    // `fallback`; "ID 8/100" only when the connection went) and quits with `code`.
    void ReportFailure(int code, const QString& fallback, bool connectionLost = false);
    // The cause of a failure among the held notices, with its detail; consumes them.
    QString TakeCause(const QString& fallback, bool connectionLost);
    void FlushHeld();
    void UpdateHolding();
    void ShowLoginProgress();
    void OnInterrupt();
    void End(int code);

    SCliOptions fOptions;
    CliFrontEnd fFrontEnd;
    std::unique_ptr<CMyApplication> fApp;
    EState fState = EState::Connecting;
    bool fConnectStarted = false;
    bool fFailureScheduled = false;

    std::deque<QString> fQueue;
    bool fBusy = false;
    bool fWaiting = false; // the running command is a wait
    QTimer fWaitTimer;
    QTimer fFlushTimer;
    std::function<void()> fOnCancel;
    std::unique_ptr<QSocketNotifier> fInterruptNotifier;
    bool fCancelling = false;

    // Logging in: the last stage shown (1 connecting, 2 logging in, 3 waiting for the agreement), and
    // whether a secured login has sent its login and password (a close then is the server's refusal).
    int fShownStage = 0;
    bool fSecuredLoginSent = false;

    // The task a running command waits for (0: none).
    uint64_t fTracked = 0;
    std::function<void()> fTrackedOnSuccess;
    uint16_t fTrackedInfoUser = 0;
    QString fInfoTitle;
    QString fInfoText;
    uint32_t fLastMessageWin = 0; // the last private message received, answered by "reply"

    // What the command line changed for this run only; put back before the preferences are written.
    // Commands that open the location of the URL given on the command line, run first once logged in.
    QStringList fLocationCommands;
    SMyOptions fSavedOptions;
    QByteArray fSavedName;
    uint16_t fSavedIcon = 0;
};
