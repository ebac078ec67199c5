#pragma once
// The terminal client's run: connect and log in with the command line's choices, then run the commands of
// -c (or those typed on standard input) once the login completed, and report failures with their detail.

#include "cli/CliFrontEnd.h"
#include "client/Prefs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>

class CMyApplication;
class CMyTask;

struct SCliOptions {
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
    QString commands;
    bool hasCommands = false;
    QString address;
};

// Exit codes.
enum : int { kExitOK = 0, kExitSessionFailed = 1, kExitUsage = 2, kExitCommandFailed = 3 };

class CliSession : public QObject {
    Q_OBJECT

public:
    explicit CliSession(SCliOptions options);
    ~CliSession() override;

    // Starts the session; false when nothing can run (the failure has been printed and `exitCode` set).
    bool Start();
    int exitCode = kExitOK;

    static QStringList SplitCommands(const QString& text);

private:
    enum class EState { Connecting, Ready, Ending };

    void OnProgress();
    void OnNotConnected();
    void OnInput();
    void RunNext();
    void RunCommand(const QString& line);
    void CommandDone();
    void CommandFailed(const QString& message);
    void TrackTask(const std::vector<CMyTask*>& before, const QString& doneText, uint16_t infoUser);
    void CheckTrackedTask();
    void ReportFailure(int code, const QString& fallback);
    void End(int code);
    bool ResolveUser(const QString& text, uint16_t& id, QByteArray& name);
    void PrintUsers();
    void PrintHelp();
    // The conversation commands; false when `command` is none of them.
    bool RunConversationCommand(const QString& command, const QString& argument);
    bool ParseChatId(const QString& text, uint32_t& chatId, QString& rest);

    SCliOptions fOptions;
    CliFrontEnd fFrontEnd;
    std::unique_ptr<CMyApplication> fApp;
    EState fState = EState::Connecting;
    bool fConnectStarted = false;
    bool fFailureScheduled = false;

    std::deque<QString> fQueue;
    bool fBusy = false;

    // The task a running command waits for.
    CMyTask* fTracked = nullptr;
    QString fTrackedDoneText;
    uint16_t fTrackedInfoUser = 0;
    QString fInfoTitle;
    QString fInfoText;
    bool fInfoArrived = false;
    uint32_t fLastMessageWin = 0; // the last private message received, answered by "reply"

    // What the command line changed for this run only; put back before the preferences are written.
    SMyOptions fSavedOptions;
    QByteArray fSavedName;
    uint16_t fSavedIcon = 0;
};
