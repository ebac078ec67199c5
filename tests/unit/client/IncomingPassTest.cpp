// The session's incoming pass under a flood: it takes the server's transactions in slices and hands the
// event loop back between them, so timers and typed commands are not held up until the server stops.

#include "support/SessionTestSupport.h"

#include "protocol/Catalogue.h"
#include "protocol/TransactInternal.h"
#include "support/ScriptedTransactLink.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QByteArray ChatTransaction(uint32_t id, const QByteArray& line) {
    const QByteArray block = FieldBytes().Add(Field_Data, line).Bytes();
    QByteArray t;
    auto u16 = [&t](uint16_t v) { t.append(char(v >> 8)).append(char(v & 0xFF)); };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v & 0xFFFF));
    };
    t.append('\0').append('\0');
    u16(Tran_ChatMsg);
    u32(id);
    u32(0);
    u32(uint32_t(block.size()));
    u32(uint32_t(block.size()));
    return t + block;
}

int ChatLines(const ScriptedFrontEnd& frontEnd) {
    return int(frontEnd.Calls(QStringLiteral("Chat")).size());
}

// A logged-in session whose connection reads from a scripted stream.
struct FloodedSession {
    SessionFixture f;
    ScriptedTransactLink::State stream;

    FloodedSession() {
        TTransactObj* t = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&stream));
        UTransact::GetConnectStatus(t);
        stream.incoming = QByteArray("TRTP\0\0\0\0", 8);
        EXPECT_EQ(UTransact::GetConnectStatus(t), 3);
        stream.incoming.clear();
        stream.readPos = 0;
        f.app->AdoptTransactor(t, kConn_Established | kConn_LoggedIn, 190);
    }
};

} // namespace

TEST(IncomingPass, FloodIsTakenInSlicesWithTheEventLoopRunningBetween) {
    FloodedSession s;
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        s.stream.incoming += ChatTransaction(uint32_t(i + 1), "\rFlooder:  line " + QByteArray::number(i));

    // A timer due at once stands for a typed command or a repaint waiting in the event loop.
    int linesWhenTimerRan = -1;
    QTimer::singleShot(0, s.f.app.get(), [&] { linesWhenTimerRan = ChatLines(s.f.frontEnd); });

    s.f.app->RunGuarded([&] { s.f.app->ProcessAll(); });
    const int firstPass = ChatLines(s.f.frontEnd);
    EXPECT_GT(firstPass, 0);
    EXPECT_LT(firstPass, count); // the pass stopped at the end of its slice

    // The rest comes in later passes the session queued for itself, all of it and in order.
    ASSERT_TRUE(WaitFor([&] { return ChatLines(s.f.frontEnd) == count; }, 20000));
    EXPECT_GE(linesWhenTimerRan, 0);
    EXPECT_LT(linesWhenTimerRan, count);
    const QStringList lines = s.f.frontEnd.Calls(QStringLiteral("Chat"));
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("line 0")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("line %1").arg(count - 1)));
    EXPECT_EQ(s.stream.readPos, s.stream.incoming.size());
}

TEST(IncomingPass, WhatArrivedBeforeTheConnectionWentIsTakenWhole) {
    // A lost connection ends the session in the same pass: nothing that came before it may be left behind.
    FloodedSession s;
    const int count = 1000;
    for (int i = 0; i < count; ++i)
        s.stream.incoming += ChatTransaction(uint32_t(i + 1), "\rline " + QByteArray::number(i));
    s.stream.connected = false;
    s.f.app->RunGuarded([&] { s.f.app->ProcessAll(); });
    EXPECT_EQ(ChatLines(s.f.frontEnd), count);
    EXPECT_EQ(s.f.app->GetTransactor(), nullptr);
}
