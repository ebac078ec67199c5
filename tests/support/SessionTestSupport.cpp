/*
 * Runs the client application in a test with a recorded user interface, a clock moved by hand and
 * a scripted login. Front end calls become lines joined by bars, and questions are answered from
 * queues or callbacks, so no window is needed. Timers fire only when the test advances the clock,
 * whereas network waits run the real event loop in real time; the two do not drive each other. The
 * fixture builds the application on top of these parts, and its login helper installs the server's
 * answers before it connects.
 */
#include "support/SessionTestSupport.h"

#include "base/ByteOrder.h"
#include "crypto/VTBlowfish.h"
#include "features/StandardFeatures.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"
#include "servers/CMyTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

namespace {

// The static arguments must outlive the application object, which keeps references to them and is
// left in place for later tests.
void EnsureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "unit_core";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Empty parts keep their place, so a message without a title begins with Message||. Bars inside a
// text are not escaped, so splitting a line again is reliable only if its texts contain none.
QString Join(const QStringList& parts) {
    return parts.join(QLatin1Char('|'));
}

} // namespace

// --- ScriptedFrontEnd ----------------------------------------------------------------------------------

QStringList ScriptedFrontEnd::Calls(const QString& kind) const {
    // Matches whole leading parts: Chat finds Chat|hello but not ChatX|hello, and Box|142 picks
    // out a single box id. The equality test is for calls logged without arguments, such as
    // BroadcastWin.
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(kind + QLatin1Char('|')) || c == kind) out << c;
    return out;
}

// Message boxes, questions, the agreement and the input windows share this one queue, so answers
// must be queued in the order in which the application will ask.
int ScriptedFrontEnd::NextAnswer() {
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedFrontEnd::ShowStandardMessage(const QString& title, const QString& text, int16_t icon,
                                           int16_t sound, bool replyAllowed) {
    calls << Join({QStringLiteral("Message"), title, text, QString::number(icon), QString::number(sound),
                   replyAllowed ? QStringLiteral("reply") : QStringLiteral("noreply")});
}

int ScriptedFrontEnd::AskMessageBox(int16_t id, const QStringList& args) {
    calls << Join(QStringList{QStringLiteral("Box"), QString::number(id)} + args);
    return NextAnswer();
}

int ScriptedFrontEnd::AskQuestion(const QString& title, const QString& text, const QStringList& buttons) {
    calls << Join(QStringList{QStringLiteral("Question"), title, text} + buttons);
    return NextAnswer();
}

// Does not touch the answer queue. Without a callback the wait ends at once with 1, so a test that
// needs the wait to last or to be cancelled must set onWait.
int ScriptedFrontEnd::RunWaitWindow(const SMyWaitWindowInfo& info) {
    calls << Join({QStringLiteral("Wait"), info.title, info.text()});
    return onWait ? onWait(info) : 1;
}

// Leaves no line in calls, so a test sees only the effect of the answer.
bool ScriptedFrontEnd::CanShowBanner(const SMyBannerInfo& banner) {
    return banner.IsPresent();
}

int ScriptedFrontEnd::RunAgreement(const SMyAgreementInfo& info) {
    calls << Join(
        {QStringLiteral("Agreement"), info.text, info.bannerShown ? QStringLiteral("banner") : QString()});
    // The record is stored before the callback runs, and the answer is taken after it, so the
    // callback can inspect the agreement and still queue the reply to it.
    agreements.push_back(info);
    if (onAgreement) onAgreement();
    return NextAnswer();
}

void ScriptedFrontEnd::ShowToolbarBanner(const SMyBannerInfo& banner) {
    // Latin-1 maps each byte to one character, so a test can compare the banner data exactly.
    calls << Join({QStringLiteral("ToolbarBanner"), QString::fromLatin1(banner.data)});
}

void ScriptedFrontEnd::ShowError(const SError& err, const QString& message, bool networkBox) {
    calls << Join({QStringLiteral("Error"), QString::number(err.errClass), QString::number(err.code), message,
                   networkBox ? QStringLiteral("142") : QStringLiteral("alert")});
}

void ScriptedFrontEnd::PlaySound(int16_t id) {
    calls << Join({QStringLiteral("Sound"), QString::number(id)});
}

// Keeps just the latest texts and adds nothing to calls, so tests that compare the whole call list
// are not disturbed by info bar updates.
void ScriptedFrontEnd::SetInfoBar(const QString& serverText, const QString& taskText,
                                  const QString& secondLine) {
    lastServerText = serverText;
    lastTaskText = taskText;
    lastSecondLine = secondLine;
}

void ScriptedFrontEnd::ShowConnectWindow(const QByteArray& address, const QByteArray& login,
                                         const QByteArray& password, bool secure, bool keepStartupInfo) {
    calls << Join({QStringLiteral("Connect"), QString::fromLatin1(address), QString::fromLatin1(login),
                   QString::fromLatin1(password), secure ? QStringLiteral("secure") : QStringLiteral("plain"),
                   keepStartupInfo ? QStringLiteral("keep") : QStringLiteral("drop")});
}

void ScriptedFrontEnd::ShowWindow(EMyWindowKind kind) {
    calls << Join({QStringLiteral("ShowWindow"), QString::number(int(kind))});
}

// The window is identified by its object name; a null window is accepted and logged with an empty
// name.
void ScriptedFrontEnd::CloseWindow(QObject* window, bool hideOnly) {
    calls << Join({QStringLiteral("CloseWindow"), window ? window->objectName() : QString(),
                   hideOnly ? QStringLiteral("hide") : QStringLiteral("close")});
}

// The test decides through onScreen which messages count as open. For an id not listed there
// nothing is logged and the caller learns that there was no window to raise.
bool ScriptedFrontEnd::BringPrivateMessageToFront(uint32_t messageId) {
    if (std::find(onScreen.begin(), onScreen.end(), messageId) == onScreen.end()) return false;
    calls << Join({QStringLiteral("FrontPrivMsg"), QString::number(messageId)});
    return true;
}

void ScriptedFrontEnd::SetWindowTitle(EMyWindowKind kind, const QString& title) {
    calls << Join({QStringLiteral("Title"), QString::number(int(kind)), title});
}

void ScriptedFrontEnd::ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) {
    calls << Join({QStringLiteral("State"), QString::number(int(state)), QString::number(serverVersion)});
}

void ScriptedFrontEnd::AppendChat(const QString& text) {
    calls << Join({QStringLiteral("Chat"), text});
}

void ScriptedFrontEnd::ShowUserInfo(uint16_t userId, const QString& title, const QString& text) {
    calls << Join({QStringLiteral("UserInfo"), QString::number(userId), title, text});
}

QString ScriptedFrontEnd::NextText() {
    if (texts.empty()) return {};
    QString t = texts.front();
    texts.pop_front();
    return t;
}

// Each call uses up one scripted text, whichever chat asks; with none left the input reads as
// empty.
QString ScriptedFrontEnd::TakeChatInput(uint32_t chatId) {
    calls << Join({QStringLiteral("TakeInput"), QString::number(chatId)});
    return NextText();
}

void ScriptedFrontEnd::OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) {
    calls << Join(
        {QStringLiteral("OpenChat"), QString::number(chatId), QString::number(users.GetItemCount())});
}

void ScriptedFrontEnd::ClosePrivateChatWindow(uint32_t chatId) {
    calls << Join({QStringLiteral("CloseChat"), QString::number(chatId)});
}

void ScriptedFrontEnd::AppendPrivateChat(uint32_t chatId, const QString& text) {
    calls << Join({QStringLiteral("PChat"), QString::number(chatId), text});
}

void ScriptedFrontEnd::SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) {
    calls << Join({QStringLiteral("Subject"), QString::number(chatId), subject, title});
}

void ScriptedFrontEnd::ShowChatInvitation(uint32_t chatId, const QString& inviterName) {
    calls << Join({QStringLiteral("Invite"), QString::number(chatId), inviterName});
}

void ScriptedFrontEnd::CloseChatInvitation(uint32_t chatId) {
    calls << Join({QStringLiteral("CloseInvite"), QString::number(chatId)});
}

void ScriptedFrontEnd::ChatInvitationsDropped(int kept) {
    calls << Join({QStringLiteral("InvitesDropped"), QString::number(kept)});
}

void ScriptedFrontEnd::ShowPrivateMessage(const SMyPrivMsgInfo& m) {
    calls << Join({QStringLiteral("PrivMsg"), QString::number(m.windowId), m.title, m.text, m.quote,
                   m.automaticResponse ? QStringLiteral("auto") : QString(),
                   m.atBack ? QStringLiteral("back") : QString()});
}

void ScriptedFrontEnd::ClosePrivateMessage(uint32_t windowId) {
    calls << Join({QStringLiteral("ClosePrivMsg"), QString::number(windowId)});
}

// The text is handed over whatever the answer is, so a test that scripts a cancelled window still
// uses up one text if any is queued.
int ScriptedFrontEnd::RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) {
    calls << Join({QStringLiteral("SendWin"), QString::number(info.userId), info.userName, info.quote});
    text = NextText();
    return NextAnswer();
}

void ScriptedFrontEnd::ShowUnsentPrivMsg(const QString& name, const QString& text) {
    calls << Join({QStringLiteral("Unsent"), name, text});
}

int ScriptedFrontEnd::RunBroadcast(QString& text) {
    calls << QStringLiteral("BroadcastWin");
    text = NextText();
    return NextAnswer();
}

int ScriptedFrontEnd::RunChatSubject(const QString& current, QString& subject) {
    calls << Join({QStringLiteral("SubjectWin"), current});
    subject = NextText();
    return NextAnswer();
}

// Takes two texts, the command first and the value second, so a test must queue them in that
// order.
int ScriptedFrontEnd::RunSecret(QString& command, QString& value) {
    calls << QStringLiteral("SecretWin");
    command = NextText();
    value = NextText();
    return NextAnswer();
}

// --- FakeClock -------------------------------------------------------------------------------------------

namespace {

// The timer and the clock share one entry, so the clock can hold on to it without owning the
// timer. The clock itself is held by reference and must outlive its timers.
class FakeTimer : public CMyTimer {
public:
    FakeTimer(std::shared_ptr<FakeClock::Entry> entry, const FakeClock& clock)
        : fEntry(std::move(entry)), fClock(clock) {}
    // The clock's list still holds the entry, so it is disarmed here: Advance skips entries that
    // are not running or have no callback. Clearing the callback also releases whatever it
    // captured.
    ~FakeTimer() override { fEntry->running = false, fEntry->onFire = nullptr; }
    // Starting a running timer again replaces its due time. At time 40, a start with 100 makes it
    // due at 140, whatever was set before.
    void Start(unsigned long ms, bool repeating) override {
        fEntry->running = true;
        fEntry->repeating = repeating;
        fEntry->period = ms;
        fEntry->due = fClock.Now() + ms;
    }
    void Stop() override { fEntry->running = false; }
    bool IsRunning() const override { return fEntry->running; }

private:
    std::shared_ptr<FakeClock::Entry> fEntry;
    const FakeClock& fClock;
};

} // namespace

// The new entry is listed at once but cannot fire until Start marks it as running.
std::unique_ptr<CMyTimer> FakeClock::NewTimer(std::function<void()> onFire) {
    auto entry = std::make_shared<Entry>();
    entry->onFire = std::move(onFire);
    fEntries.push_back(entry);
    return std::make_unique<FakeTimer>(entry, *this);
}

// Fires everything due up to and including the new time, in order of due time. With a repeating
// timer of 30 and a single one of 50, both started at 0, advancing by 100 fires at 30, 50, 60 and
// 90 and leaves the clock at 100.
void FakeClock::Advance(unsigned long ms) {
    const unsigned long end = fNow + ms;
    for (;;) {
        std::shared_ptr<Entry> next;
        // Searched afresh in each round, because a callback may start, stop or create timers. The
        // strict comparison lets the entry created first win when two are due together.
        for (const auto& e : fEntries)
            if (e->running && e->onFire && e->due <= end && (!next || e->due < next->due)) next = e;
        if (!next) break;
        // The clock is set to the due time before the callback runs, so a timer started inside it
        // counts from that moment and may still fire within this same call.
        fNow = next->due;
        // The entry is updated before firing so that a Stop or Start made by the callback is not
        // overwritten. A repeating timer moves on by at least 1; with a period of 0 it would
        // otherwise stay due and the loop would never end.
        if (next->repeating)
            next->due += std::max<unsigned long>(next->period, 1);
        else
            next->running = false;
        // Called through a copy, because the callback may destroy its own timer, which clears the
        // stored function while it is still running.
        auto fire = next->onFire;
        fire();
    }
    // Covers the stretch after the last firing, and the case where nothing was due.
    fNow = end;
}

// --- field blocks ----------------------------------------------------------------------------------------

TFieldDataPtr MakeBlock(const QByteArray& bytes) {
    return TFieldDataPtr(UFieldData::NewFromBytes(bytes.constData(), unsigned(bytes.size())));
}

// --- helpers ---------------------------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& done, int ms) {
    // The condition is checked before the time, so one that already holds succeeds without running
    // any events, and one that came true during the last round still counts.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // A condition that is still false after ms milliseconds gives false; the test decides
        // whether that is a failure.
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

SessionFixture::SessionFixture() {
    EnsureCoreApplication();
    // The home is redirected before the application is built, so that whatever it looks up there
    // during construction comes from the fixture's folder.
    ClientHome::SetOverride(home.path());
    app = std::make_unique<CMyApplication>(frontEnd, &clock);
    AddStandardFeatures(*app);
    // Passwords stay in memory: a test never reaches the desktop keyring of whoever runs it.
    app->Servers().SetCredentialStore(std::make_unique<CMyMemoryCredentialStore>());
}

SessionFixture::~SessionFixture() {
    // Destroyed explicitly while the home override still applies; waiting for the member's own
    // destruction would come after the override has been lifted.
    app.reset();
    // Drop what the application posted to itself so the next test starts clean.
    QCoreApplication::processEvents();
    ClientHome::SetOverride(QString());
}

// The handler runs long after this call returns, so the version and the user list are captured by
// value, while the server is captured by reference and must outlive its use. Other transaction
// types get no answer. A test may install its own handler once the login is done, as this one is
// needed only until then.
void SessionFixture::ServeLogin(ScriptedServer& server, uint16_t version, const QByteArray& usersBlock) {
    server.onTransaction = [&server, version, usersBlock](const STestTransaction& t) {
        if (t.type == Tran_Login) {
            server.Reply(
                t, FieldBytes().AddInt(Field_Version, version).Add(Field_ServerName, "Test Server").Bytes());
            // Servers from version 150 on send an agreement after the login reply: 190 sends one,
            // 149 does not.
            if (version >= 150)
                server.Send(Tran_ShowAgreement, FieldBytes().Add(Field_Data, "Be nice.").Bytes());
        } else if (t.type == Tran_Agreed) {
            server.Reply(t, {});
            // Eight bytes of 0xFF set all 64 access bits, so a test that wants a refusal has to
            // send a narrower set afterwards.
            server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, QByteArray(8, '\xFF')).Bytes());
        } else if (t.type == Tran_GetOnlineUsers) {
            server.Reply(t, usersBlock);
        }
    };
}

bool SessionFixture::ConnectAndLogin(ScriptedServer& server, uint16_t version, const QByteArray& usersBlock) {
    // Installed before connecting, so the first login transaction already finds its answer.
    ServeLogin(server, version, usersBlock);
    app->DoConnect(server.Address(), {}, "guest", {}, false, false, false);
    // Being connected is not enough: the user list arrives later in the login, and a test that
    // went on too early would race with it.
    return WaitFor([&] {
        return app->IsConnected() && app->GetUserListView().GetStatus() == CMyUserListView::Status_Listed;
    });
}
