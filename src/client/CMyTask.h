#pragma once
// Tasks: every network operation is a small object with a stage counter that the application's processing
// passes advance step by step (CMyApplication::ProcessTasks). A task adds itself to the application's task
// list when it is made and removes itself when it is destroyed; the list owns it from construction on, and
// the application destroys it (finished, killed, failed or on disconnect).

#include "protocol/UFieldData.h"

#include <QByteArray>

#include <cstdint>

struct TTransactSessionObj;

class CMyTask {
public:
    // Adds the task to the application's list with a row showing `description` (may be empty).
    explicit CMyTask(const QByteArray& description, bool independent = false);
    virtual ~CMyTask();
    CMyTask(const CMyTask&) = delete;
    CMyTask& operator=(const CMyTask&) = delete;

    virtual void Process();
    // True when tasks behind this one must wait for it (unfinished transfers).
    virtual bool QueueUnder();
    // True when the task may be destroyed at once; otherwise TryKillTask asks it to stop soon.
    virtual bool CanKillTask();
    virtual void TryKillTask();
    // One-line description (at most 255 bytes); empty by default.
    virtual QByteArray GetShortDesc();
    // The user stopped the task (it is destroyed right after); nothing by default.
    virtual void UserStopped() {}

    // The classes the quit and disconnect confirmations count: downloads, views, folder transfers and
    // uploads are transfers; those and the tasks whose loss the user would notice (a change on the
    // server, a private message or broadcast on its way, an invitation or join, an account being read)
    // are significant.
    virtual bool IsTransferTask() const { return false; }
    virtual bool IsSignificantTask() const { return IsTransferTask(); }
    // Downloads and uploads can be started by hand while queued (DoStartTask).
    virtual bool IsStartable() const { return false; }
    // A position in the server's download queue (Tran_DownloadInfo); true when the task is the one.
    virtual bool ShowWaitingCount(uint32_t refNum, uint32_t count) {
        (void)refNum;
        (void)count;
        return false;
    }

    // Moves a queued task (stage 0) to stage 1 and schedules a pass; a started task is left alone.
    void Start();

    uint16_t fStage = 1;
    bool fFinished = false;
    bool fIndependent = false; // survives a disconnect (tracker listings)

protected:
    // Sets the finished flag and tells the application (full bar now, destroyed 500 ms later).
    void Finish();
    void SetProgress(uint32_t value, uint32_t maximum);
};

// A task that runs one request/reply transaction: it owns its field block and its session.
class CMyTransactTask : public CMyTask {
public:
    explicit CMyTransactTask(const QByteArray& description, bool independent = false);
    ~CMyTransactTask() override;

protected:
    // Opens a send session of `type` on the application's connection and sends the field block.
    void SendRequest(uint16_t type);
    // True once the whole reply has arrived (raises the session's timeout).
    bool IsReplyComplete();
    // Reads the reply into the field block, disposes the session and returns the reply's error code.
    long ReceiveReply();
    void DisposeSession();
    // Shows how much of the reply has arrived, for replies long enough to watch.
    void ShowReceiveProgress();
    // For requests whose reply carries nothing to use: once it is in, a server error is raised, else the
    // task is done.
    void ProcessPlainReply();

    TFieldDataPtr fFields;
    TTransactSessionObj* fSession = nullptr;
};

// A placeholder row with no work ("Loading Agreement..." during login, where the login flag is set).
class CMyDummyTask : public CMyTask {
public:
    CMyDummyTask(const QByteArray& description, bool isLoginTask);
    bool IsLoginTask() const { return fIsLoginTask; }
    void FinishDummyTask();

private:
    bool fIsLoginTask;
};

// Sends Tran_KeepConnectionAlive without fields; the reply is read and not checked.
class CMyKeepConnectionAliveTask : public CMyTransactTask {
public:
    CMyKeepConnectionAliveTask();
    void Process() override;
};
