// An address whose port is not a port is refused with a message before anything is connected or closed.

#include "support/SessionTestSupport.h"

#include <gtest/gtest.h>

TEST(DoConnect, PortsOutside1To65535OrNotNumbersAreRefused) {
    const char* const texts[] = {
        "host.example:0",    "host.example:65536", "host.example:4294972796", // would wrap to 5500
        "host.example:http", "host.example:55ab",  "host.example:-1",         "vantrel://srv:99999/Files",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // A fresh session for each address keeps the counts apart, so one message here means one
        // message for this address.
        SessionFixture f;
        f.app->DoConnect(text, {}, {}, {}, false, false, false);
        // No task and no stored server address show that the refusal came before the connection
        // attempt changed the session.
        EXPECT_TRUE(f.app->GetTasks().empty());
        EXPECT_TRUE(f.app->GetServerAddress().text.isEmpty());
        const QStringList messages = f.frontEnd.Calls(QStringLiteral("Message"));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QStringLiteral("is not a number from 1 to 65535")))
            << messages[0].toStdString();
    }
}

TEST(DoConnect, RefusedAddressLeavesTheSessionAlone) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server));
    f.app->DoConnect("other.example:70000", {}, {}, {}, false, true, false);
    EXPECT_TRUE(f.app->IsConnected());
    // 70000 is above 65535, so the live connection must not be dropped for it; the stored port is
    // still that of the first server.
    EXPECT_EQ(f.app->GetServerAddress().port, server.Port());
}
