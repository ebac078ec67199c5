// CMyApplication: construction, application messages, timers, the main processing pass, connecting,
// disconnecting and quitting.
#include "client/CMyApplication.h"

#include "base/ByteOrder.h"
#include "base/UError.h"
#include "client/CChatLog.h"
#include "client/CMyTask.h"
#include "client/LoginTasks.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/ServerBanner.h"
#include "client/UserAccess.h"
#include "client/UserTasks.h"
#include "crypto/VTCrypt.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransact.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <exception>

// Runs the client's session from start to quit by turning posted messages, timer ticks and
// transactor notifications into calls on the tasks, the features and the front end. These events
// enter through event(), Timer() and TransactMessageProc(), and ProcessAll() then steps the tasks
// and takes received transactions. fConnectionFlags and fTransactor together describe the
// connection, and KillTasksAndDisconnect() resets what belongs to a session. Order matters: tasks
// go before the transactor they use, and an old session is ended before the fields of a new one
// are filled. gApp gives the data monitor, which gets no context, its way to the keep-alive timer.
CMyApplication* gApp = nullptr;

namespace {

// Qt hands out a number that is unique in the process, so event() can tell these messages from
// Qt's own events and cast them without a further check.
const QEvent::Type kMessageEventType = QEvent::Type(QEvent::registerEventType());

// Only 1 takes no ending, so the texts read "1 task", "3 tasks" and also "0 tasks".
QByteArray Plural(unsigned long n) {
    return n == 1 ? QByteArray() : QByteArrayLiteral("s");
}

} // namespace

QByteArray SMyAddress::Record() const {
    return TransportAddress::MakeNameRecord(text, port);
}

// Carries one message through Qt's event queue. The data is held by value, so the poster's array
// may go before the message is delivered.
class CMyApplication::CMyMessageEvent : public QEvent {
public:
    CMyMessageEvent(uint16_t msg, QByteArray data)
        : QEvent(kMessageEventType), fMsg(msg), fData(std::move(data)) {}
    uint16_t fMsg;
    QByteArray fData;
};

CMyApplication::CMyApplication(CMyFrontEnd& frontEnd, CMyTimerSource* timers)
    : fFrontEnd(frontEnd), fTimerSource(timers ? *timers : CMyTimerSource::Default()) {
    gApp = this;
    // Timers are numbered from 1 to match the cases in Timer(). Each callback captures n by value,
    // since the loop variable is gone by the time it fires.
    for (int n = 1; n <= 5; ++n)
        fTimers[size_t(n)] = fTimerSource.NewTimer([this, n] { RunGuarded([&] { Timer(n); }); });
    fPrefs =
        std::make_unique<CMyPreferences>(ClientHome::DataFolder(), QCoreApplication::applicationDirPath());
    fFirewallAddress.kind = 42;
    fUserListView.SetStatus(CMyUserListView::Status_NotConnected);
    fConversation = std::make_unique<CMyConversation>();
    fChatLog = std::make_unique<CChatLog>(ClientHome::DataFolder());
}

CMyApplication::~CMyApplication() {
    // Tasks release their sessions before the connection goes.
    while (!fTasks.empty())
        DestroyTask(fTasks.back());
    // A receive session belongs to the transactor, so it has to be disposed first.
    if (fIncomingSession) {
        UTransact::DisposeSession(fIncomingSession);
        fIncomingSession = nullptr;
    }
    if (fTransactor) {
        UTransact::Dispose(fTransactor);
        fTransactor = nullptr;
    }
    DestroyCrypt();
    WipeSecret(fUserPassword);
    // The features go after the tasks that used them, the last registered first.
    while (!fFeatures.empty())
        fFeatures.pop_back();
    // Cleared only while it still points here, so that another application object made in the
    // meantime keeps its own entry.
    if (gApp == this) gApp = nullptr;
}

// Dialogs are posted as messages instead of being opened here, so they appear from the event loop
// once the preferences are read and the features have started.
void CMyApplication::StartUp() {
    fPrefs->ReadCustomInfo();
    const SMyReadPrefsResult prefs = fPrefs->ReadPrefs();
    fFrontEnd.PlaceWindows(prefs.record);
    ApplyLogMessagesOption();
    const SMyOptions& options = fPrefs->Options();
    // Bit 0 of the first extra switch byte turns both snapping sounds on or off together; 0 is
    // passed for each when it is clear.
    const bool snapSounds = options.extraSoundSwitches[0] & 1;
    fFrontEnd.EnableSnapWindows(options.magneticWindows, snapSounds ? 137 : 0, snapSounds ? 138 : 0);
    fPrefs->ReadCookies();
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        feature->StartUp();
    if (!fPrefs->FirewallText().isEmpty()) SetFirewallAddress(fPrefs->FirewallText());
    // Qt delivers higher priorities first, so -20 puts this question behind any waiting event of
    // the normal priority 0.
    if (prefs.askPresetConnect) PostMessage(kMsg_AskPresetConnect, {}, -20);
    if (prefs.runWizard) PostMessage(kMsg_Wizard, {}, -20);
    UpdateInfoBar();
    if (fConnectionFlags & kConn_SoundFailed) PostMessage(kMsg_SoundFailed);
    PostMessage(kMsg_About);
    // Timer 5 takes down the About box that kMsg_About opens; AboutClosed() stops it.
    fTimers[5]->Start(1000, false);
}

// Returns true only when the options were accepted and applied. Without a form there is nothing to
// edit, and the user just hears a beep.
bool CMyApplication::DoOptions() {
    const bool soundAvailable = !(fConnectionFlags & kConn_SoundFailed);
    std::optional<SMyOptionsForm> form = fPrefs->BeginOptions(soundAvailable && OptSound(0), soundAvailable);
    if (!form) {
        fFrontEnd.Beep();
        return false;
    }
    SMyOptionsOutcome saved;
    // Called with the state of the controls when the user saves. A refusal returns false and
    // leaves `saved` untouched, so the code below works only from an accepted outcome.
    const bool confirmed = fFrontEnd.RunOptions(*form, [&](const SMyOptionsForm& controls) {
        const SMyOptionsOutcome outcome = fPrefs->ApplyOptions(controls, IsConnected());
        if (!outcome.accepted) {
            fFrontEnd.AskMessageBox(CMyPreferences::kNameMissingBox, {});
            return false;
        }
        saved = outcome;
        return true;
    });
    if (!confirmed) {
        // Also after a refused Save: the stored options were left as they were.
        if (fPrefs->IsOptionsOpen()) fPrefs->CancelOptions();
        return false;
    }
    // The form knows the switches, not whether sound works on this machine, so a failure noted in
    // the connection flags overrides the outcome.
    if (!soundAvailable) saved.soundCanPlay = false;
    // The next connection goes through the firewall as saved, not as it was at start-up.
    SetFirewallAddress(fPrefs->FirewallText());
    fFrontEnd.ApplyOptions(saved);
    ApplyLogMessagesOption();
    fFrontEnd.EnableSnapWindows(saved.snapWindows, saved.snapSound1, saved.snapSound2);
    // A server learns of a changed name or icon only after the login; before that there is no user
    // to update.
    if (saved.sendUserInfo && IsConnected() && fTransactor) {
        TFieldDataPtr fields(UFieldData::New());
        GetClientUserInfo(fields.get());
        UTransact::SendTransaction(fTransactor, Tran_SetClientUserInfo, fields.get());
    }
    // Written now, so the new options do not depend on a later clean quit.
    SMyPrefsWindowState state;
    fFrontEnd.GetPrefsWindowState(state);
    state.soundCanPlay = OptSound(0);
    fPrefs->WritePrefs(state);
    return true;
}

// Enabling may fail on the folder or the file. The error is reported here and goes no further, so
// start-up and the rest of DoOptions() carry on with the log closed.
void CMyApplication::ApplyLogMessagesOption() {
    try {
        fChatLog->Enable(fPrefs->Options().logMessages);
    } catch (const SError& err) {
        Error(err);
    }
}

// A failed write closes the log, and appends to a closed log are ignored. The user therefore sees
// one error, not one for each chat line that follows.
void CMyApplication::LogToChatLog(const char* kind, const QByteArray& from, const QByteArray& text) {
    try {
        fChatLog->AppendLog(QByteArray(kind), from, text);
    } catch (const SError& err) {
        Error(err);
    }
}

// Clearing the flag lets the next kMsg_About open the box again. Timer 5 comes through here as
// well, and a second call changes nothing more.
void CMyApplication::AboutClosed() {
    fAboutOpen = false;
    if (fTimers[5]) fTimers[5]->Stop();
}

// --- messages --------------------------------------------------------------------------------------------

void CMyApplication::PostMessage(uint16_t msg, const QByteArray& data, int priority) {
    // Qt owns the event from here on and deletes it after delivery. Handling happens later, from
    // the event loop, so a caller in the middle of a task or a teardown is not re-entered.
    QCoreApplication::postEvent(this, new CMyMessageEvent(msg, data), priority);
}

bool CMyApplication::event(QEvent* e) {
    // Everything else must reach QObject, which also carries out queued calls such as the one
    // QueueIncomingPass() makes.
    if (e->type() != kMessageEventType) return QObject::event(e);
    auto* message = static_cast<CMyMessageEvent*>(e);
    RunGuarded([&] { HandleMessage(message->fMsg, message->fData); });
    return true;
}

void CMyApplication::TransactMessageProc(void* context, void* object, unsigned long msg, const void* data,
                                         unsigned long size) {
    (void)data;
    (void)size;
    // The context is the `this` that MakeTransactor() or AdoptTransactor() registered.
    auto* app = static_cast<CMyApplication*>(context);
    // Notifications of a connection that has since been replaced are of no interest.
    if (!app || object != app->fTransactor) return;
    // The notification only says that there is something to look at; ProcessAll() fetches the data
    // itself, which is why the payload is not passed on.
    app->RunGuarded([&] { app->HandleMessage(uint16_t(msg), {}); });
}

void CMyApplication::ShowTitledMessage(const QByteArray& data, bool withSound) {
    // A length-prefixed title followed by the text.
    if (data.isEmpty()) return;
    // The length byte is read as unsigned, so titles over 127 bytes do not turn negative, and it
    // is capped by what follows it. In a 10-byte message that claims 200, the title gets the
    // remaining 9 bytes and the text is empty. A first byte of 5 before "HelloWorld" gives "Hello"
    // and "World".
    const int titleLength = std::min<int>(uint8_t(data[0]), int(data.size()) - 1);
    DisplayStandardMessage(data.mid(1, titleLength), data.mid(1 + titleLength), 1001, withSound ? 132 : 0,
                           true);
}

void CMyApplication::HandleMessage(uint16_t msg, const QByteArray& data) {
    // Every message in this range leads to the same full pass, whichever notification it was. A
    // new message id that needs its own handling must lie outside the range, or the switch below
    // never sees it.
    if (msg >= kMsg_ProcessTasks && msg <= kMsg_LastTransportMsg) {
        ProcessAll();
        return;
    }
    switch (msg) {
    case kMsg_UserQuit:
        UserQuit();
        break;
    case kMsg_Activate:
    case kMsg_Deactivate:
        break;
    case kMsg_SoundFailed:
        fFrontEnd.AskMessageBox(138, {});
        break;
    case kMsg_ServerMessage:
        DisplayStandardMessage("Server Message", data, 1002, 1, false);
        break;
    case kMsg_ConnectionLost:
        fFrontEnd.DrawAttention();
        fFrontEnd.AskMessageBox(131, {});
        break;
    case kMsg_AdminMessage:
        DisplayStandardMessage("Administrator Message", data, 1001, 132, true);
        break;
    case kMsg_ShowAgreement:
        DoShowAgreement();
        break;
    case kMsg_DisconnectMsg:
        // The session is ended before the box appears, so nothing of the old connection runs on
        // while the user reads it.
        DoDisconnect();
        fFrontEnd.DrawAttention();
        fFrontEnd.AskMessageBox(143, {MacToQString(data)});
        break;
    case kMsg_ConnectRefused:
        fFrontEnd.AskMessageBox(146, {});
        break;
    case kMsg_About: {
        // A second request while the box is up is dropped.
        if (fAboutOpen) break;
        const QByteArray& about = fPrefs->Options().buildSettings.aboutText;
        QByteArray version = "1.9.5";
        // With build settings present and an about text of "Beta", the line reads "1.9.5 ( Beta
        // )"; otherwise just the number.
        if (fPrefs->Options().buildSettings.present && !about.isEmpty()) version = "1.9.5 ( " + about + " )";
        fAboutOpen = true;
        fFrontEnd.ShowAbout(MacToQString(version));
        break;
    }
    case kMsg_ShowBannerToolbar:
        // The server's own current banner wins; the one that came with the agreement is shown only
        // when there is no other.
        if (const CMyServerBanner* banner = ServerBanner(); banner && banner->Current().IsPresent())
            fFrontEnd.ShowToolbarBanner(banner->Current());
        else if (fAgreementBanner.IsPresent())
            fFrontEnd.ShowToolbarBanner(fAgreementBanner);
        break;
    case kMsg_Disagree:
        DoDisconnect();
        break;
    case kMsg_AskPresetConnect: {
        const SMyBuildSettings& build = fPrefs->Options().buildSettings;
        const QString question = QStringLiteral("Do you want to connect to the %1 Vantrel Server?")
                                     .arg(MacToQString(build.presetName));
        // Answers count from 1 in the order of the buttons, so 1 is "Connect". The login and
        // password are left empty, and `confirm` is true, so transfers in progress still lead to a
        // question.
        if (fFrontEnd.AskQuestion(QStringLiteral("Connect"), question,
                                  {QStringLiteral("Connect"), QStringLiteral("Cancel")}) == 1)
            DoConnect(build.presetAddress, build.presetName, {}, {}, false, true, false);
        break;
    }
    case kMsg_Wizard: {
        const SMyWizardPages pages = fPrefs->BeginWizard();
        // The name and icon go in with their stored values and are changed in place by the wizard.
        // FinishWizard() is called whether or not the user completed it, and is told which.
        QString name = MacToQString(fPrefs->UserName());
        uint16_t icon = fPrefs->IconID();
        const bool finished = fFrontEnd.RunWizard(pages, name, icon);
        fPrefs->FinishWizard(finished, QStringToMac(name), icon);
        if (finished) {
            // Kept at once, not only at a clean quit.
            SMyPrefsWindowState state;
            fFrontEnd.GetPrefsWindowState(state);
            state.soundCanPlay = OptSound(0);
            fPrefs->WritePrefs(state);
        }
        break;
    }
    case kMsg_TitledMessageSound:
    case kMsg_TitledMessage:
        ShowTitledMessage(data, msg == kMsg_TitledMessageSound);
        break;
    case kMsg_KillFinishedTasks:
        KillFinishedTasks();
        break;
    case kMsg_WaitDisconnect:
        WaitDisconnect();
        break;
    case kMsg_WaitQuit:
        WaitQuit();
        break;
    case kMsg_RestoreDisconnect:
        RestoreDisconnect();
        break;
    case kMsg_ProtocolError:
        DisplayStandardMessage("Protocol Error", data, 1002, 1, false);
        break;
    case kMsg_TransferMessage:
        fFrontEnd.AskMessageBox(128, {});
        break;
    // Features are asked in list order, and the first to return true ends the search. A message
    // that none of them claims is dropped.
    default:
        // The messages of a feature (a URL to go to, a download to stop, the tracker to refresh).
        for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
            if (feature->HandleMessage(msg, data)) break;
        break;
    }
}

// The numbers are the indexes in fTimers: 1 retries quitting, 2 clears finished tasks, 4 keeps the
// connection alive and 5 closes the About box.
void CMyApplication::Timer(int number) {
    switch (number) {
    case 1:
        UserQuit();
        break;
    case 2:
        KillFinishedTasks();
        break;
    case 3:
        CloseMarkedWin();
        break;
    case 4:
        KeepConnectionAlive();
        break;
    case 5:
        if (fAboutOpen) fFrontEnd.CloseAbout();
        AboutClosed();
        break;
    default:
        break;
    }
}

void CMyApplication::CloseMarkedWin() {
    // View-file windows that wait for their transfer to end register here once they exist; none does yet.
}

// --- processing passes -----------------------------------------------------------------------------------

void CMyApplication::ProcessAll() {
    // The flag still says established while the transactor says otherwise: this is how a
    // connection that went away by itself is noticed. KillTasksAndDisconnect() clears the flag, so
    // this branch runs once per loss.
    if ((fConnectionFlags & kConn_Established) && fTransactor && !UTransact::IsConnected(fTransactor)) {
        // Take what arrived before the connection went, then end the session. Replies that arrived first
        // still reach their tasks: a server that refuses a login and closes at once must be reported with
        // its own text, not as a lost connection.
        ProcessIncomingData();
        // A task's failure is held back so that the teardown below still takes place, and is
        // thrown again only at the end.
        std::exception_ptr taskFailure;
        try {
            ProcessTasks();
        } catch (...) {
            taskFailure = std::current_exception();
        }
        // Handling the last replies or a failed login may already have ended the session, in which
        // case there is nothing left to tear down.
        if (fConnectionFlags & kConn_Established) {
            KillTasksAndDisconnect();
            // When a task failed, its own error tells the user what happened; a second notice of a
            // lost connection would hide the real reason.
            if (!taskFailure) PostMessage(kMsg_ConnectionLost);
            // Independent tasks survive the teardown. They get their turn here, and the counts in
            // the info bar are brought up to date.
            ProcessTasks();
        }
        if (taskFailure) std::rethrow_exception(taskFailure);
    } else {
        // Tasks go first here, and replies taken afterwards reach them in a later pass.
        ProcessTasks();
        ProcessIncomingData();
    }
}

void CMyApplication::ProcessTasks() {
    // Counts the tasks that are still at stage 0 after their turn.
    uint16_t queued = 0;
    // A task may add or destroy tasks while it runs: walk a copy and skip what is gone.
    const std::vector<CMyTask*> tasks = fTasks;
    for (CMyTask* task : tasks) {
        // The list test has to come first: a task destroyed earlier in this pass is still in the
        // copy, and its fFinished may no longer be read.
        if (!IsTaskInList(task) || task->fFinished) continue;
        try {
            task->Process();
        } catch (...) {
            // The task may have been destroyed while it was running, and then there is nothing
            // left to mark or remove.
            if (IsTaskInList(task)) {
                std::optional<SError> error;
                try {
                    // Throws the current exception again just to learn its type. An SError is kept
                    // as the reason for the end; any other type leaves `error` empty.
                    throw;
                } catch (const SError& err) {
                    error = err;
                } catch (...) {
                }
                task->SetEndReason(ETaskEnd::Failed, error);
                // Without a finished login or agreement the session is of no use, so the whole
                // connection goes. The failure of any other task costs only that task.
                if (dynamic_cast<CMyLoginTask*>(task) || dynamic_cast<CMyAgreedTask*>(task))
                    KillTasksAndDisconnect();
                else
                    DestroyTask(task);
            }
            // The inner handlers are done, so this passes on the task's original exception. The
            // tasks after it wait for another pass.
            throw;
        }
        if (IsTaskInList(task) && task->fStage == 0) ++queued;
    }
    fQueuedTaskCount = queued;
    // What the list shows minus what is queued: 5 items with 2 queued give 3 active. The clamp
    // keeps a list shorter than the queue from wrapping to a huge unsigned number.
    fActiveTaskCount = uint16_t(std::max(0, fTaskListView.GetItemCount() - int(queued)));
    UpdateInfoBar();
    // The agreement waits until no login task is unfinished, since handling it may depend on how
    // the login ended.
    if (fPendingAgreement && !HasUnfinishedLoginTask()) HandlePendingAgreement();
}

void CMyApplication::ProcessIncomingData() {
    if (!(fConnectionFlags & kConn_Established) || !fTransactor) return;
    TFieldDataPtr fields(UFieldData::New());
    // Remembered so that the check at the end of the loop can tell whether a handler has replaced
    // or ended this connection.
    TTransactObj* const transactor = fTransactor;
    // A server may send faster than its transactions can be handled. They are taken in slices, and the
    // event loop gets its turn between slices, so typed commands, timers and painting go on during a flood.
    // Once the connection is gone what is left is all there will be, and it is taken in one go: the
    // session is ended right after.
    const bool wholeBacklog = !UTransact::IsConnected(transactor);
    QElapsedTimer slice;
    slice.start();
    int handled = 0;
    for (;;) {
        // Checked before the next session is taken, so a slice never ends with a transaction taken
        // but not handled. Whichever limit is reached first, count or time, ends the slice.
        if (!wholeBacklog && (handled >= kIncomingSliceCount || slice.elapsed() >= kIncomingSliceMs)) {
            QueueIncomingPass();
            break;
        }
        TTransactSessionObj* session = UTransact::NewReceiveSession(transactor, 0, 1);
        if (!session) break;
        ++handled;
        // Kept in the member, not just in the local, so that KillTasksAndDisconnect() and
        // ReleaseTransactor() can dispose it when a handler ends the connection, and set it to
        // null.
        fIncomingSession = session;
        // The failure is kept until the receive session has been disposed; reporting it opens a
        // message to the user.
        std::unique_ptr<SError> failure;
        try {
            UTransact::ReceiveSessionData(session, fields.get());
            DispatchIncoming(UTransact::GetSessionReceiveType(session), fields.get());
        } catch (const SError& err) {
            failure = std::make_unique<SError>(err);
        } catch (const std::bad_alloc&) {
            failure = std::make_unique<SError>(ErrClass::Memory, 101);
        }
        // A handler may have ended the session, which disposed this receive session with the connection.
        if (fIncomingSession) {
            UTransact::DisposeSession(fIncomingSession);
            fIncomingSession = nullptr;
        }
        // One bad transaction is reported; the next one is handled normally.
        if (failure) Error(*failure);
        // A handler may have disconnected, or disconnected and connected anew. In both cases
        // `transactor` must not be touched again.
        if (fTransactor != transactor || !(fConnectionFlags & kConn_Established)) break;
    }
}

void CMyApplication::QueueIncomingPass() {
    // One queued pass at a time, however many notifications come in meanwhile.
    if (fIncomingPassQueued) return;
    fIncomingPassQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pass runs, so that the pass can queue its own successor when it
            // too reaches the limit. Cleared afterwards, the flag would stop a long backlog after
            // two slices.
            fIncomingPassQueued = false;
            RunGuarded([this] { ProcessAll(); });
        },
        Qt::QueuedConnection);
}

// --- the connection --------------------------------------------------------------------------------------

void CMyApplication::MakeTransactor() {
    // Drops the old transactor but leaves the tasks, the flags and the server version alone,
    // unlike KillTasksAndDisconnect(): a connect task can call this without being destroyed.
    ReleaseTransactor();
    // The tunnel option is settled at this moment. Later code asks the live transport with
    // IsRegular(), so changing the option does not affect a connection already made.
    fTransactor = UTransact::New(1, !OptTunnel(), 0);
    UTransact::SetMessageHandler(fTransactor, TransactMessageProc, this);
    UTransact::SetVersion(fTransactor, 0x564E544C /* "VNTL" */, 2);
    UTransport::SetDataMonitor(UTransact::GetTransport(fTransactor), TransferMonitorProc);
}

void CMyApplication::AdoptTransactor(TTransactObj* transactor, uint16_t connectionFlags,
                                     uint16_t serverVersion) {
    // Must come first: it ends any earlier session and clears the flags and version that are set
    // below. The flags are set directly, not through SetConnectionFlags(), so the features get no
    // SessionOpened() call from here.
    DoDisconnect();
    fTransactor = transactor;
    UTransact::SetMessageHandler(fTransactor, TransactMessageProc, this);
    if (TTransportObj* transport = UTransact::GetTransport(fTransactor))
        UTransport::SetDataMonitor(transport, TransferMonitorProc);
    fConnectionFlags |= connectionFlags;
    fServerVersion = serverVersion;
}

void CMyApplication::TransferMonitorProc(TTransportObj* t, const void* data, unsigned long size,
                                         bool outgoing) {
    (void)t;
    (void)outgoing;
    // Any traffic postpones the keep-alive by another three minutes.
    if (data && size && gApp && gApp->fTimers[4]) gApp->fTimers[4]->Start(kKeepAlivePeriod, true);
}

// The part shared by replacing and dropping a connection: session, transactor and keep-alive
// timer, in that order. Calling it with nothing open is harmless.
void CMyApplication::ReleaseTransactor() {
    if (fIncomingSession) {
        UTransact::DisposeSession(fIncomingSession);
        fIncomingSession = nullptr;
    }
    if (fTransactor) {
        UTransact::Dispose(fTransactor);
        fTransactor = nullptr;
    }
    fTimers[4]->Stop();
}

// Also forgets the state that came with the connection. Tasks, features and windows are left as
// they are; KillTasksAndDisconnect() is the full teardown.
void CMyApplication::DisposeTransactor() {
    ReleaseTransactor();
    fServerVersion = 0;
    fConnectionFlags &= uint16_t(~(kConn_Established | kConn_LoggedIn));
}

QByteArray CMyApplication::GetConnectAddressRecord() const {
    // The session keeps the port the user gave; the tunnel's transaction port is two above it.
    const bool tunnel =
        fTransactor ? !UTransport::IsRegular(UTransact::GetTransport(fTransactor)) : OptTunnel();
    // Works on a copy, so fServerAddress keeps the user's port and the offset is not added twice.
    SMyAddress address = fServerAddress;
    if (tunnel) address.port = uint16_t(address.port + 2);
    return address.Record();
}

// "proxy" gets port 1080. "proxy:9000" gets port 0 and keeps its own port inside the text. An
// empty text gives an empty address, and StartTransactorConnect() then connects directly.
void CMyApplication::SetFirewallAddress(const QByteArray& text) {
    fFirewallAddress.kind = 42;
    fFirewallAddress.text = text.left(255);
    // Without a port of its own the firewall is asked on the SOCKS port.
    fFirewallAddress.port = text.isEmpty() ? 0 : (text.contains(':') ? 0 : 1080);
}

// Needs fTransactor and fServerAddress to be set beforehand.
void CMyApplication::StartTransactorConnect() {
    const QByteArray record = GetConnectAddressRecord();
    if (!fFirewallAddress.IsEmpty()) {
        const QByteArray firewall = fFirewallAddress.Record();
        UTransport::StartConnectThruFirewall(UTransact::GetTransport(fTransactor), record.constData(),
                                             unsigned(record.size()), firewall.constData(),
                                             unsigned(firewall.size()), 0, 0);
    } else {
        UTransact::StartConnect(fTransactor, record.constData(), unsigned(record.size()), 30);
    }
}

// Both bits are required: between the opening of the connection and the end of the login this is
// still false.
bool CMyApplication::IsConnected() const {
    return (fConnectionFlags & (kConn_Established | kConn_LoggedIn)) == (kConn_Established | kConn_LoggedIn);
}

void CMyApplication::SetServerName(const QByteArray& name) {
    fServerName = name.left(31);
}

bool CMyApplication::HasGeneralPriv(unsigned n) const {
    return SMyUserAccess{fUserAccess}.HasPriv(n);
}

// Sets every privilege bit; KillTasksAndDisconnect() clears them all again.
void CMyApplication::SetAllPrivileges() {
    fUserAccess.fill(0xFF);
}

// Deleting null does nothing, so the teardown paths may call this more than once.
void CMyApplication::DestroyCrypt() {
    delete gCrypt;
    gCrypt = nullptr;
}

// --- connect and disconnect ------------------------------------------------------------------------------

void CMyApplication::DoConnect(const QByteArray& address, const QByteArray& serverName,
                               const QByteArray& login, const QByteArray& password, bool keepStartupInfo,
                               bool confirm, bool secure) {
    // The path is used after the login by ProcessStartupPath(). A connection made for another
    // purpose must not open a location left from an earlier request.
    if (!keepStartupInfo) fStartupPath.clear();
    if (address.isEmpty()) return;
    QByteArray text = address;
    const int scheme = text.toLower().indexOf("vantrel:");
    if (scheme >= 0) {
        text = text.mid(scheme + 8);
        for (int i = 0; i < 2 && text.startsWith('/'); ++i)
            text.remove(0, 1);
    }
    // A port that is not one (letters, 0, past 65535) is refused here rather than wrapped or replaced by
    // the default: the user would be connected somewhere else than asked.
    uint16_t port = 0;
    // The path is cut off for the port check, so that "host:7000/News" is judged by "host:7000".
    const qsizetype pathStart = text.indexOf('/');
    const TransportAddress::EPortText portText =
        TransportAddress::ParsePortText(pathStart < 0 ? text : text.left(pathStart), port);
    if (portText == TransportAddress::EPortText::Invalid) {
        DisplayStandardMessage("Connect",
                               "The port in \"" + text.left(255) + "\" is not a number from 1 to 65535.",
                               1002, 1, false);
        return;
    }
    if (portText == TransportAddress::EPortText::None) port = kDefaultServerPort;
    // Asked before anything is changed: a refusal leaves the current session as it is.
    if (confirm) {
        bool wantsWait = false;
        if (!ConfirmDisconnect(wantsWait)) {
            // The request keeps the secure-login choice it was made with.
            if (wantsWait) SaveConnect(address, serverName, login, password, keepStartupInfo, secure);
            return;
        }
    }
    // Has to precede the assignments below, because ending a session clears the login, the
    // password and the server address.
    DoDisconnect();
    fUserLogin = login.left(32);
    fUserPassword = password.left(32);

    QByteArray host;
    // Matches "0" alone or "0:" with something after it, such as "0:7000". A host name that merely
    // begins with 0 does not match. The size is checked before text[1] is read.
    if (text.startsWith('0') && (text.size() == 1 || (text.size() > 2 && text[1] == ':'))) {
        // "0" stands for this machine.
        SIPAddress ip = UTransport::GetDefaultIPAddress();
        if (ip.bytes[0] == 0 && ip.bytes[1] == 0 && ip.bytes[2] == 0 && ip.bytes[3] == 0)
            ip.bytes[0] = 127, ip.bytes[3] = 1;
        host =
            QString::asprintf("%d.%d.%d.%d", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]).toLatin1();
    } else {
        const int colon = text.indexOf(':');
        host = colon < 0 ? text : text.left(colon);
    }
    fServerPort = port;
    fServerAddress.kind = 42;
    fServerAddress.port = uint16_t(port);
    fServerAddress.text = host.left(255);
    fConnectAddressText = text.left(255);

    // A connection without a given name is shown under its host.
    DisplayServerName(serverName.isEmpty() ? host.left(63) : serverName);
    fSecureLogin = secure;
    new CMyConnectTask(*this);
    fServerVersion = 0;
    // The chat window and the flag that says whether it holds text are reset together, so they
    // stay in step.
    fFrontEnd.ConversationFrontEnd().ClearChat();
    fConversation->publicChatHasText = false;
}

void CMyApplication::SaveConnect(const QByteArray& address, const QByteArray& serverName,
                                 const QByteArray& login, const QByteArray& password, bool keepStartupInfo,
                                 bool secure) {
    // Only one request can wait. A new one replaces the old, and an empty address just removes it.
    fPendingConnect.reset();
    if (address.isEmpty()) return;
    auto pending = std::make_unique<SMyPendingConnect>();
    // The address is kept as it was given, scheme and port included, since RestoreDisconnect()
    // sends it through DoConnect() to be parsed again.
    pending->address = address.left(255);
    pending->serverName = serverName.left(255);
    pending->login = login.left(32);
    pending->password = password.left(32);
    pending->keepStartupInfo = keepStartupInfo;
    pending->secure = secure;
    fPendingConnect = std::move(pending);
}

void CMyApplication::DoDisconnect() {
    // A connection attempt has a transactor before it has the established flag, so either one is
    // reason enough for the teardown.
    if ((fConnectionFlags & kConn_Established) || fTransactor) KillTasksAndDisconnect();
    DestroyCrypt();
}

void CMyApplication::KillTasksAndDisconnect() {
    // The index stays put after a removal, because the next task moves into the free place. With
    // A, an independent B and C, A goes at 0, B is passed at 0 and C goes at 1.
    for (size_t i = 0; i < fTasks.size();) {
        if (fTasks[i]->fIndependent) {
            ++i;
        } else {
            // The reason has to be set before the task is destroyed, or its end could not be told
            // from any other.
            fTasks[i]->SetEndReason(ETaskEnd::Disconnected);
            DestroyTask(fTasks[i]);
        }
    }
    // Comes after the tasks and before the transactor. The null tells ProcessIncomingData(), which
    // may be further up the call stack, that its session is already gone.
    if (fIncomingSession) {
        UTransact::DisposeSession(fIncomingSession);
        fIncomingSession = nullptr;
    }
    if (fTransactor) {
        UTransact::Disconnect(fTransactor);
        UTransact::Dispose(fTransactor);
        fTransactor = nullptr;
    }
    fTimers[4]->Stop();
    fServerVersion = 0;
    fConnectionFlags &= uint16_t(~(kConn_Established | kConn_LoggedIn));

    ForgetAgreement();
    fPendingAgreement.reset();
    fFrontEnd.EndAgreement();
    fUserAccess.fill(0);

    ShowNotConnected();
    fUserListView.DeleteAll();
    fUserInfoWins.clear();
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        feature->ClearSession();
    // Private chats and invitations end with the session; received messages stay readable.
    for (const auto& entry : fConversation->Chats())
        fFrontEnd.ConversationFrontEnd().ClosePrivateChatWindow(entry.first);
    fConversation->Chats().clear();
    for (const uint32_t chatId : fConversation->invitations.ChatIds())
        fFrontEnd.ConversationFrontEnd().CloseChatInvitation(chatId);
    fConversation->invitations.clear();
    fFrontEnd.CloseSessionWindows();

    // Adds the session's time to the total once; the zero keeps a second call from adding it
    // again. If the clock was set back, from 1000 at the start to 940 now, the session counts as 0
    // and not as a wrapped huge number.
    if (fConnectTime) {
        const qint64 elapsed = std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - fConnectTime);
        fPrefs->Counters().secondsConnected += uint32_t(elapsed);
        fConnectTime = 0;
    }
    fServerName.clear();
    fUserLogin.clear();
    WipeSecret(fUserPassword);
    fServerAddress = SMyAddress();
    fConnectAddressText.clear();
    // The cipher belongs to the connection that just ended.
    DestroyCrypt();
    UpdateInfoBar();
}

void CMyApplication::ForgetAgreement() {
    fHasAgreementText = false;
    fAgreementText.clear();
    fAgreementBanner = SMyBannerInfo();
    fNoServerAgreement = false;
    if (CMyServerBanner* banner = ServerBanner()) banner->ClearServerBanner();
}

void CMyApplication::RestoreDisconnect() {
    if (fPendingConnect) {
        // Taken out of the member first, so the request is used once. No confirmation is asked
        // for, as the user has already agreed to the disconnect.
        const std::unique_ptr<SMyPendingConnect> pending = std::move(fPendingConnect);
        DoConnect(pending->address, pending->serverName, pending->login, pending->password,
                  pending->keepStartupInfo, false, pending->secure);
        return;
    }
    if ((fConnectionFlags & kConn_Established) || fTransactor) KillTasksAndDisconnect();
    DestroyCrypt();
}

void CMyApplication::DisplayServerName(const QByteArray& name) {
    // The titles are built from fServerName after SetServerName() has cut it to 31 bytes, so a
    // long name appears shortened there too.
    SetServerName(name);
    if (fServerName.isEmpty()) {
        fFrontEnd.SetWindowTitle(EMyWindowKind::PublicChat, QStringLiteral("Public Chat"));
        fFrontEnd.SetWindowTitle(EMyWindowKind::Tasks, QStringLiteral("Tasks"));
    } else {
        fFrontEnd.SetWindowTitle(EMyWindowKind::PublicChat, MacToQString("Chat (" + fServerName + ")"));
        fFrontEnd.SetWindowTitle(EMyWindowKind::Tasks, MacToQString("Tasks (" + fServerName + ")"));
    }
}

void CMyApplication::ShowConnecting() {
    fFrontEnd.ShowConnectionState(EMyConnectionState::Connecting, fServerVersion);
}

void CMyApplication::ShowConnected() {
    fFrontEnd.ShowConnectionState(EMyConnectionState::Connected, fServerVersion);
    // Starts the session's time, which GetConnectedSeconds() reads and KillTasksAndDisconnect()
    // adds to the stored total.
    fConnectTime = QDateTime::currentSecsSinceEpoch();
}

void CMyApplication::ShowNotConnected() {
    fFrontEnd.ShowConnectionState(EMyConnectionState::NotConnected, 0);
    fUserListView.SetStatus(CMyUserListView::Status_NotConnected);
    DisplayServerName({});
}

void CMyApplication::ProcessStartupPath() {
    // Logged in: each feature takes up what waited for the login (transfers kept from an earlier run with
    // this server may go on).
    if (IsConnected())
        for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
            feature->AfterLogin();
    if (!IsConnected() || fStartupPath.isEmpty()) return;
    // The path is emptied as it is read, so a later login does not open the same place again.
    const SMyStartupLocation where = SplitStartupPath(std::exchange(fStartupPath, {}));
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        if (feature->OpenStartupLocation(where)) return;
}

// The prefix is matched in any case. "files/Docs" gives "/Docs", "News/Today" gives "/Today" with
// `news` set, and a location without either prefix is passed on whole.
CMyApplication::SMyStartupLocation CMyApplication::SplitStartupPath(const QByteArray& location) {
    SMyStartupLocation where;
    if (location.left(5).compare("Files", Qt::CaseInsensitive) == 0) {
        where.rest = location.mid(5);
    } else if (location.left(4).compare("News", Qt::CaseInsensitive) == 0) {
        where.news = true;
        where.rest = location.mid(4);
    } else {
        where.rest = location;
    }
    return where;
}

void CMyApplication::TransferTransportMessage(void* context, void* object, unsigned long msg,
                                              const void* data, unsigned long size) {
    (void)object;
    (void)data;
    (void)size;
    auto* app = static_cast<CMyApplication*>(context);
    // There is no check of the sender as in TransactMessageProc(), because transfer transports are
    // not held by the application and several may be open at once.
    if (app) app->RunGuarded([&] { app->HandleMessage(uint16_t(msg), {}); });
}

TTransportObj* CMyApplication::StartTransferTransportConnect() {
    // Transfers go the way the transaction connection went: through the HTTP tunnel when it did.
    TTransportObj* transact = fTransactor ? UTransact::GetTransport(fTransactor) : nullptr;
    const bool tunnel = transact ? !UTransport::IsRegular(transact) : OptTunnel();
    TTransportObj* t = UTransport::New(1, !tunnel, 0);
    try {
        UTransport::SetMessageHandler(t, TransferTransportMessage, this);
        SMyAddress address = fServerAddress;
        // Transfers use the port after the transaction port: with a user port of 7000 that is
        // 7001, and through the tunnel, where transactions use 7002, it is 7003.
        address.port = uint16_t(address.port + (tunnel ? 3 : 1));
        const QByteArray record = address.Record();
        if (!fFirewallAddress.IsEmpty()) {
            const QByteArray fw = fFirewallAddress.Record();
            UTransport::StartConnectThruFirewall(t, record.constData(), unsigned(record.size()),
                                                 fw.constData(), unsigned(fw.size()), 30, 0);
        } else {
            UTransport::StartConnect(t, record.constData(), unsigned(record.size()), 30);
        }
    } catch (...) {
        // Until the return nobody else holds the transport, so it is disposed here. The handler is
        // removed first so that disposing it cannot call back. On success the caller takes over
        // the transport.
        UTransport::SetMessageHandler(t, nullptr, nullptr);
        UTransport::Dispose(t);
        throw;
    }
    return t;
}

CMyServerBanner* CMyApplication::ServerBanner() const {
    return FindFeature<CMyServerBanner>();
}

void CMyApplication::SetConnectionFlags(uint16_t bits) {
    // Compared with the old flags before the new bits are added, so features hear of a session
    // once, when it opens, and setting the logged-in bit later does not repeat it.
    const bool opened = (bits & kConn_Established) && !(fConnectionFlags & kConn_Established);
    fConnectionFlags |= bits;
    if (opened)
        for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
            feature->SessionOpened();
}

// The stored total plus the running session: 500 stored and 60 seconds so far give 560. The stored
// total itself is not changed.
uint32_t CMyApplication::GetConnectedSeconds() const {
    uint32_t seconds = fPrefs->Counters().secondsConnected;
    if (fConnectTime)
        seconds += uint32_t(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - fConnectTime));
    return seconds;
}

// --- quitting --------------------------------------------------------------------------------------------

bool CMyApplication::CanQuit() {
    bool answer = true;
    // More than a question: tasks that can end are destroyed, and the others are asked to stop.
    // The loop goes on after a refusal so that each task gets the request in the same round.
    for (size_t i = 0; i < fTasks.size();) {
        CMyTask* task = fTasks[i];
        if (task->CanKillTask()) {
            task->SetEndReason(ETaskEnd::Stopped);
            DestroyTask(task);
        } else {
            answer = false;
            task->TryKillTask();
            ++i;
        }
    }
    return answer;
}

bool CMyApplication::ConfirmQuit() {
    if (!(fConnectionFlags & kConn_Established)) return true;
    const unsigned long count = GetSignificantTaskCount();
    QByteArray text;
    if (count > 0)
        text = "You are currently connected to \"" + fServerName + "\" with " +
               QByteArray::number(qulonglong(count)) + " task" + Plural(count) +
               " in progress.  Quitting will cancel your active task" + Plural(count) +
               ".  Are you sure you want to quit and disconnect from this Server?";
    else
        text = "You are currently connected to \"" + fServerName +
               "\".  Are you sure you want to quit and disconnect from this Server?";
    const int hit = fFrontEnd.AskQuestion(
        QStringLiteral("Confirm Quit"), MacToQString(text),
        {QStringLiteral("Quit"), QStringLiteral("Cancel"), QStringLiteral("Quit when Complete")});
    if (hit == 1) return true;
    if (hit == 3) {
        // Counted again, because the tasks may have finished while the question was on the screen;
        // then there is nothing to wait for.
        if (GetSignificantTaskCount() > 0) {
            PostMessage(kMsg_WaitQuit);
            return false;
        }
        return true;
    }
    return false;
}

void CMyApplication::WaitQuit() {
    if (GetSignificantTaskCount() == 0) {
        // Quitting goes through timer 1 to UserQuit(), so this call returns before the teardown
        // begins.
        if (fTimers[1]) fTimers[1]->Start(500, false);
        return;
    }
    SMyWaitWindowInfo info;
    info.title = QStringLiteral("Waiting for Tasks to Complete");
    // Both functions count afresh at each call, so the window can follow the tasks as they finish.
    // They use `this`, which must outlive the window.
    info.remaining = [this] { return GetSignificantTaskCount(); };
    info.text = [this] {
        const unsigned long n = GetSignificantTaskCount();
        return n == 1
                   ? QStringLiteral("There is %1 task remaining.  When it is complete,  Vantrel will quit.")
                         .arg(n)
                   : QStringLiteral(
                         "There are %1 tasks remaining.  When they are complete,  Vantrel will quit.")
                         .arg(n);
    };
    info.buttons = {QStringLiteral("Cancel"), QStringLiteral("Quit Now")};
    if (fFrontEnd.RunWaitWindow(info) == 2 && fTimers[1]) fTimers[1]->Start(500, false);
}

bool CMyApplication::ConfirmDisconnect(bool& wantsWait) {
    wantsWait = false;
    const unsigned long count = GetTransferTaskCount();
    // Only transfers are worth a question here; other tasks are cancelled without asking.
    if (!(fConnectionFlags & kConn_Established) || count == 0) return true;
    const QByteArray text = "You are currently connected to \"" + fServerName + "\" with " +
                            QByteArray::number(qulonglong(count)) + " transfer task" + Plural(count) +
                            " in progress.  Disconnecting will cancel your transfer task" + Plural(count) +
                            ".  Are you sure you want to disconnect from this Server?";
    const int hit = fFrontEnd.AskQuestion(
        QStringLiteral("Confirm Disconnect"), MacToQString(text),
        {QStringLiteral("Disconnect"), QStringLiteral("Cancel"), QStringLiteral("Disconnect when Complete")});
    if (hit == 1) return true;
    if (hit == 3) {
        // The transfers may have ended during the question, and the disconnect can then go ahead
        // at once.
        if (GetTransferTaskCount() > 0) {
            wantsWait = true;
            // Posted, not called: the caller still has to store its request with SaveConnect()
            // before WaitDisconnect() leads to RestoreDisconnect().
            PostMessage(kMsg_WaitDisconnect);
            return false;
        }
        return true;
    }
    return false;
}

void CMyApplication::WaitDisconnect() {
    if (GetTransferTaskCount() == 0) {
        PostMessage(kMsg_RestoreDisconnect);
        return;
    }
    SMyWaitWindowInfo info;
    info.title = QStringLiteral("Waiting for Tasks to Complete");
    info.remaining = [this] { return GetTransferTaskCount(); };
    info.text = [this] {
        const unsigned long n = GetTransferTaskCount();
        return n == 1 ? QStringLiteral(
                            "There is %1 transfer task remaining.  When it is complete,  Vantrel will "
                            "disconnect.")
                            .arg(n)
                      : QStringLiteral(
                            "There are %1 transfer tasks remaining.  When they are complete,  Vantrel "
                            "will disconnect.")
                            .arg(n);
    };
    info.buttons = {QStringLiteral("Cancel"), QStringLiteral("Disconnect Now")};
    if (fFrontEnd.RunWaitWindow(info) == 2)
        PostMessage(kMsg_RestoreDisconnect);
    else
        fPendingConnect.reset();
}

void CMyApplication::UserQuit() {
    if (!fTimers[1]) return; // quitting is already under way
    // While a task refuses to end, timer 1 calls this again, until CanQuit() finds none left that
    // objects.
    if (!CanQuit()) {
        fTimers[1]->Start(500, false);
        return;
    }
    // An empty timer 1 is the mark that quitting is under way, so it is reset only once nothing
    // can hold the quit back.
    fTimers[1].reset();
    // Ending the session adds its time to the counters, so it comes before the preferences are
    // written.
    DoDisconnect();
    fTimers[2].reset();
    fTimers[3].reset();
    fStartupPath.clear();
    fPrefs->ClearOptions();
    try {
        SMyPrefsWindowState state;
        fFrontEnd.GetPrefsWindowState(state);
        state.soundCanPlay = OptSound(0);
        fPrefs->WritePrefs(state);
    } catch (const SError&) {
        // The next start then runs the wizard; nothing to tell the user on the way out.
    }
    // Outside the try block, so the cookies are written even when the preferences could not be.
    fPrefs->WriteCookies();
    fFrontEnd.Quit();
}

void CMyApplication::KeepConnectionAlive() {
    // Before the login is complete there is nothing to keep alive.
    if (!IsConnected()) return;
    if (fServerVersion >= 185)
        new CMyKeepConnectionAliveTask(*this);
    else
        new CMyGetOnlineUsersTask(*this, {}); // older servers: a user list request makes the same traffic
}

// --- errors and messages ---------------------------------------------------------------------------------

void CMyApplication::CheckServerError(long errorCode, TFieldDataObj* fields) {
    const QByteArray text = UFieldData::GetFieldData(fields, Field_ErrorText).left(255);
    // Posted even when the error code is 0, since a server may send a text without a failure.
    // Priority 10 places it ahead of waiting events of normal priority.
    if (!text.isEmpty()) PostMessage(kMsg_ServerMessage, text, 10);
    if (errorCode != 0) {
        ScheduleTaskProcess();
        // With a text, the posted message already tells the user what went wrong, so this failure
        // is raised in a different form from the one without.
        if (!text.isEmpty()) __Fail(ErrClass::General, 1, nullptr, 0, false, true);
        __Fail(ErrClass::General, 1);
    }
}

void CMyApplication::DisplayStandardMessage(const QByteArray& title, const QByteArray& text, int16_t icon,
                                            int16_t sound, bool replyAllowed) {
    fFrontEnd.DrawAttention();
    fFrontEnd.ShowStandardMessage(MacToQString(title), MacToQString(text), icon, sound, replyAllowed);
}

void CMyApplication::Error(const SError& err) {
    // The front end is told of silent errors too; only the display is skipped for them.
    fFrontEnd.NoteError(err);
    if (err.silent) return;
    const QString message = QString::fromStdString(UError::GetMessage(err));
    if (err.errClass == ErrClass::Network) {
        fFrontEnd.DrawAttention();
        // Sound 134 plays only for network errors, and only while switch 8 is on.
        PlaySoundIf(8, 134);
        fFrontEnd.ShowError(err, message, true);
    } else {
        fFrontEnd.ShowError(err, message, false);
    }
}

// --- options ---------------------------------------------------------------------------------------------

bool CMyApplication::OptAutoAgree() const {
    return fPrefs->Options().autoAgree;
}

bool CMyApplication::OptShowJoinLeave() const {
    return fPrefs->Options().showJoinLeave;
}

bool CMyApplication::OptTunnel() const {
    return fPrefs->Options().tunnelThroughHttp;
}

// The range check guards the shift, which is undefined for 32 or more. Switches of 0x101 have bits
// 0 and 8 on.
bool CMyApplication::OptSound(unsigned bit) const {
    return bit < 32 && (fPrefs->Options().soundSwitches & (1u << bit)) != 0;
}

void CMyApplication::PlaySoundIf(unsigned bit, int16_t id) {
    // Switch 0 governs all the others: with 0x100 only bit 8 is on and nothing plays, while 0x101
    // lets sound 134 through.
    if (!(fConnectionFlags & kConn_SoundFailed) && OptSound(0) && OptSound(bit)) fFrontEnd.PlaySound(id);
}

QByteArray CMyApplication::GetUserName() const {
    return fPrefs->UserName();
}

int16_t CMyApplication::GetIconID() const {
    return int16_t(fPrefs->IconID());
}
