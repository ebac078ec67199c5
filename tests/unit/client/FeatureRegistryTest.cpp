// The session walks the features registered with it: every step of its life cycle reaches each of them in
// the order of registration, what one feature handles goes no further, and they go after the tasks.
#include "support/SessionTestSupport.h"

#include "client/CMyFeature.h"
#include "client/CMyTask.h"
#include "client/CommandNumbers.h"
#include "protocol/Catalogue.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

namespace {

// Builds the expected list from plain literals, so that a comparison with Take() checks the
// entries, their number and their order at once.
QStringList Log(std::initializer_list<const char*> entries) {
    QStringList list;
    for (const char* entry : entries)
        list << QString::fromLatin1(entry);
    return list;
}

// Records every call as "name:step" into a shared log; answers true for what it is told to take.
class CRecordingFeature : public CMyFeature {
public:
    CRecordingFeature(QStringList& log, QString name) : fLog(log), fName(std::move(name)) {}
    // Logged like any other step, which is how the order in which a session lets its features go
    // becomes visible.
    ~CRecordingFeature() override { Note(QStringLiteral("destroyed")); }

    // With 0 and false here a new feature declines every command, transaction and message but
    // number 0, so a test switches on just what it means a feature to take.
    uint32_t takesCommand = 0;
    uint16_t takesTransaction = 0;
    uint16_t takesMessage = 0;
    bool takesNewsLocations = false;
    bool takesFileLocations = false;
    bool takesWindows = false;

    void StartUp() override { Note(QStringLiteral("startup")); }
    void SessionOpened() override { Note(QStringLiteral("opened")); }
    void AfterLogin() override { Note(QStringLiteral("login")); }
    void ClearSession() override { Note(QStringLiteral("cleared")); }
    void PrivilegesChanged() override { Note(QStringLiteral("access")); }
    // The offer is logged before the answer is given, so a feature that declines still shows that
    // it was asked.
    bool OpenStartupLocation(const SMyStartupLocation& where) override {
        Note(QStringLiteral("location %1 %2")
                 .arg(where.news ? QStringLiteral("news") : QStringLiteral("files"),
                      QString::fromLatin1(where.rest)));
        return where.news ? takesNewsLocations : takesFileLocations;
    }
    bool HandleTransaction(uint16_t type, TFieldDataObj*) override {
        Note(QStringLiteral("transaction %1").arg(type));
        return type == takesTransaction;
    }
    bool HandleCommand(uint32_t command, int, uint16_t, const SMyCommandTarget&) override {
        Note(QStringLiteral("command %1").arg(command));
        return command == takesCommand;
    }
    bool CloseWindow(const SMyCommandTarget&) override {
        Note(QStringLiteral("close"));
        return takesWindows;
    }
    bool HandleMessage(uint16_t msg, const QByteArray&) override {
        Note(QStringLiteral("message %1").arg(msg));
        return msg == takesMessage;
    }

private:
    // The + binds tighter than <<, so name, colon and step join into one entry, such as "a:command
    // 1061", before the list takes it.
    void Note(const QString& step) { fLog << fName + QLatin1Char(':') + step; }
    QStringList& fLog;
    QString fName;
};

// Leaves a trace only when it is destroyed, in the same log as the features, so the order between
// tasks and features can be read off one list.
class CLoggingTask : public CMyTask {
public:
    CLoggingTask(CMyApplication& app, QStringList& log) : CMyTask(app, "Waiting"), fLog(log) {}
    ~CLoggingTask() override { fLog << QStringLiteral("task:destroyed"); }

private:
    QStringList& fLog;
};

// A session with only the two recording features, a and b, registered in that order.
struct SRecordingSession {
    QStringList log; // outlives the session, whose features write to it until they go
    SessionFixture f;
    // The session owns both features. These pointers serve to set the takes fields and dangle once
    // f.app is reset.
    CRecordingFeature* a = nullptr;
    CRecordingFeature* b = nullptr;

    SRecordingSession() {
        // The fixture's own session goes first. Assigning straight over it would build the new one
        // while the old one still lived, since make_unique runs before the assignment destroys the
        // former object.
        f.app.reset();
        f.app = std::make_unique<CMyApplication>(f.frontEnd, &f.clock);
        a = &f.app->AddFeature(std::make_unique<CRecordingFeature>(log, QStringLiteral("a")));
        b = &f.app->AddFeature(std::make_unique<CRecordingFeature>(log, QStringLiteral("b")));
    }
    // Empties the log in place, as the features keep a reference to this very object. Each
    // expectation thus covers only the steps since the previous Take().
    QStringList Take() { return std::exchange(log, {}); }
};

TEST(FeatureRegistry, LifeCycleReachesEveryFeatureInOrder) {
    SRecordingSession s;
    s.f.app->StartUp();
    EXPECT_EQ(s.Take(), Log({"a:startup", "b:startup"}));

    ScriptedServer server;
    ASSERT_TRUE(s.f.ConnectAndLogin(server, 190));
    // Connecting and logging in may log further steps, so the list is narrowed by substring to one
    // step at a time, while the order across steps is checked on the whole list.
    const QStringList login = s.Take();
    EXPECT_EQ(login.filter(QStringLiteral("opened")), Log({"a:opened", "b:opened"}));
    EXPECT_EQ(login.filter(QStringLiteral("login")), Log({"a:login", "b:login"}));
    // The session is open before the login is done.
    EXPECT_LT(login.indexOf(QStringLiteral("b:opened")), login.indexOf(QStringLiteral("a:login")));

    // A start-up location goes to the feature that owns it, after every feature has taken up the login.
    s.b->takesNewsLocations = true;
    // The first part of the path picks the kind and the rest keeps its slash: News/Board arrives
    // as news and /Board. Feature a is asked first and declines, so b gets it.
    s.f.app->SetStartupPath("News/Board");
    s.f.app->ProcessStartupPath();
    EXPECT_EQ(s.Take(), Log({"a:login", "b:login", "a:location news /Board", "b:location news /Board"}));
    // Now a takes the location, so b still logs its login step but is not asked about the path.
    s.a->takesFileLocations = true;
    s.f.app->SetStartupPath("Files/Uploads");
    s.f.app->ProcessStartupPath();
    EXPECT_EQ(s.Take(), Log({"a:login", "b:login", "a:location files /Uploads"}));

    server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, QByteArray(8, '\xff')).Bytes());
    // b is reached last, so once its entry is there a's must be as well. The wait only looks at
    // the log, as a Take() here would empty it on every poll.
    ASSERT_TRUE(WaitFor([&] { return s.log.contains(QStringLiteral("b:access")); }));
    EXPECT_EQ(s.Take().filter(QStringLiteral("access")), Log({"a:access", "b:access"}));

    s.f.app->DoDisconnect();
    EXPECT_EQ(s.Take().filter(QStringLiteral("cleared")), Log({"a:cleared", "b:cleared"}));
}

TEST(FeatureRegistry, WhatAFeatureHandlesGoesNoFurther) {
    // setUp says what a feature takes, act makes one call on the session, and expected is the
    // whole log afterwards, so an extra offer fails a case just as a missing one does.
    struct SCase {
        const char* what;
        std::function<void(SRecordingSession&)> setUp;
        std::function<void(CMyApplication&)> act;
        QStringList expected;
    };
    const SCase cases[] = {
        {"a command nobody takes is offered to each", [](SRecordingSession&) {},
         [](CMyApplication& app) { app.WindowHit(kCmd_ShowMsgBoard, 1, 0, {}); },
         Log({"a:command 1061", "b:command 1061"})},
        {"a command the first takes stays there",
         [](SRecordingSession& s) { s.a->takesCommand = kCmd_ShowMsgBoard; },
         [](CMyApplication& app) { app.WindowHit(kCmd_ShowMsgBoard, 1, 0, {}); }, Log({"a:command 1061"})},
        {"a key command is a command", [](SRecordingSession& s) { s.b->takesCommand = kCmd_ShowServerInfo; },
         [](CMyApplication& app) { app.KeyCommand(kCmd_ShowServerInfo, {}); },
         Log({"a:command 1045", "b:command 1045"})},
        {"a transaction the second takes", [](SRecordingSession& s) { s.b->takesTransaction = Tran_NewMsg; },
         [](CMyApplication& app) {
             // The block stays owned by this lambda: DispatchIncoming gets a bare pointer, good
             // only until the lambda returns.
             TFieldDataPtr fields(UFieldData::New());
             app.DispatchIncoming(Tran_NewMsg, fields.get());
         },
         QStringList{QStringLiteral("a:transaction %1").arg(Tran_NewMsg),
                     QStringLiteral("b:transaction %1").arg(Tran_NewMsg)}},
        {"a message of a feature", [](SRecordingSession& s) { s.a->takesMessage = kMsg_RefreshTracker; },
         [](CMyApplication& app) { app.HandleMessage(kMsg_RefreshTracker, {}); },
         QStringList{QStringLiteral("a:message %1").arg(kMsg_RefreshTracker)}},
        {"a message the session handles itself is not offered",
         [](SRecordingSession&) {},
         [](CMyApplication& app) { app.HandleMessage(kMsg_ConnectRefused, {}); },
         {}},
        {"a window a feature closes", [](SRecordingSession& s) { s.a->takesWindows = true; },
         [](CMyApplication& app) {
             SMyCommandTarget target;
             target.kind = EMyWindowKind::Admin;
             app.DoCloseWindow(target);
         },
         Log({"a:close"})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case keeps the takes fields and log entries of one case out of
        // the next. No server is involved, so only act adds to the log.
        SRecordingSession s;
        c.setUp(s);
        c.act(*s.f.app);
        // Taken while the session still lives, so the destroyed entries are not in it.
        EXPECT_EQ(s.Take(), c.expected);
    }
}

TEST(FeatureRegistry, SessionCommandsRunWhenNoFeatureTakesThem) {
    SRecordingSession s;
    // Both features are offered the command before the session falls back on its own operation,
    // which shows one window.
    s.f.app->WindowHit(kCmd_ShowChat, 1, 0, {});
    EXPECT_EQ(s.Take(), Log({"a:command 1005", "b:command 1005"}));
    EXPECT_EQ(s.f.frontEnd.Calls(QStringLiteral("ShowWindow")).size(), 1);

    // Taken by a feature, the session's own operation does not run as well.
    s.a->takesCommand = kCmd_ShowChat;
    s.f.app->WindowHit(kCmd_ShowChat, 1, 0, {});
    // The front end's record still holds the call from the first command, so a count of 1 means
    // that no second window was asked for.
    EXPECT_EQ(s.f.frontEnd.Calls(QStringLiteral("ShowWindow")).size(), 1);
}

TEST(FeatureRegistry, FeaturesGoAfterTheTasksLastRegisteredFirst) {
    SRecordingSession s;
    // The test keeps no pointer and never deletes the task: the session is expected to destroy it.
    new CLoggingTask(*s.f.app, s.log);
    // Resetting here, rather than at the end of the test, lets the log be read after the session
    // has gone. From here on a and b must not be used.
    s.f.app.reset();
    EXPECT_EQ(s.Take(), Log({"task:destroyed", "b:destroyed", "a:destroyed"}));
}

TEST(FeatureRegistry, TheSessionRunsWithoutFeatures) {
    SessionFixture f;
    f.app.reset();
    f.app = std::make_unique<CMyApplication>(f.frontEnd, &f.clock);
    f.app->StartUp();
    // Set before the login, so the session holds a start-up path that no feature is there to open.
    f.app->SetStartupPath("Files/Uploads");
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server, 190));
    server.Send(Tran_ServerBanner, FieldBytes().Add(Field_ServerBannerType, "URL ").Bytes());
    f.app->WindowHit(kCmd_ShowServerInfo, 1, 0, {});
    f.app->DoDisconnect();
    EXPECT_FALSE(f.app->IsConnected());
}

} // namespace
