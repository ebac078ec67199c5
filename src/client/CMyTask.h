#pragma once
// Tasks: every network operation is a small object with a stage counter that the application's processing
// passes advance step by step (CMyApplication::ProcessTasks). A task is given the application whose session
// it works for when it is made, adds itself to that application's task list and removes itself when it is
// destroyed; the list owns it from construction on, and the application destroys it (finished, killed,
// failed or on disconnect), always before the application itself goes.
//
// Every task has an id that no other task of the run gets, and announces its end exactly once, with how it
// ended, through the task list (CMyTaskListView::TaskEnded and WhenEnded): the task object itself is
// destroyed soon after, so whoever waits for it holds its id, never its address.

#include "base/SError.h"
#include "protocol/UFieldData.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

class CMyApplication;
struct TTransactSessionObj;

// How a task ended.
enum class ETaskEnd : uint8_t {
    Succeeded,    // it finished its work
    Failed,       // an error ended it (`error` says which)
    Stopped,      // the user stopped it (stop, quit, closing its window)
    Disconnected, // the session it belonged to went away
};

struct SMyTaskEnd {
    uint64_t id = 0;
    ETaskEnd result = ETaskEnd::Succeeded;
    std::optional<SError> error; // the failure, when one was raised
};

// What starting an operation gives back: the id of the task it started, or none when it refused before
// sending anything (the session has told the user why).
struct CMyTaskHandle {
    uint64_t id = 0;
    bool IsValid() const { return id != 0; }
    explicit operator bool() const { return IsValid(); }
    friend bool operator==(const CMyTaskHandle&, const CMyTaskHandle&) = default;
};

class CMyTask {
public:
    // Adds the task to `app`'s list with a row showing `description` (may be empty).
    CMyTask(CMyApplication& app, const QByteArray& description, bool independent = false);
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

    // Unique in the run: ids count up from 1 and are never given again.
    uint64_t Id() const { return fId; }
    CMyTaskHandle Handle() const { return {fId}; }
    // Says how the task is ending before whoever ends it destroys it; the first reason given is kept. A
    // task destroyed unfinished with no reason given ended with its session.
    void SetEndReason(ETaskEnd result, std::optional<SError> error = std::nullopt);

    uint16_t fStage = 1;
    bool fFinished = false;
    bool fIndependent = false; // survives a disconnect (tracker listings)

protected:
    // The application whose session the task works for.
    CMyApplication& App() const { return fApp; }
    // Sets the finished flag and tells the application (full bar now, destroyed 500 ms later); the task's
    // end is announced as a success at once.
    void Finish();
    void SetProgress(uint32_t value, uint32_t maximum);

private:
    void AnnounceEnd(ETaskEnd result, std::optional<SError> error);

    CMyApplication& fApp;
    const uint64_t fId;
    bool fEndAnnounced = false;
    std::optional<ETaskEnd> fEndReason;
    std::optional<SError> fEndError;
};

// A task that runs one request/reply transaction: it owns its field block and its session.
class CMyTransactTask : public CMyTask {
public:
    CMyTransactTask(CMyApplication& app, const QByteArray& description, bool independent = false);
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
    CMyDummyTask(CMyApplication& app, const QByteArray& description, bool isLoginTask);
    bool IsLoginTask() const { return fIsLoginTask; }
    void FinishDummyTask();

private:
    bool fIsLoginTask;
};

// Sends Tran_KeepConnectionAlive without fields; the reply is read and not checked.
class CMyKeepConnectionAliveTask : public CMyTransactTask {
public:
    explicit CMyKeepConnectionAliveTask(CMyApplication& app);
    void Process() override;
};
