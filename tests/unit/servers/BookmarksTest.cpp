// Bookmark files, documents given to the program and vantrel: URLs.

#include "servers/Bookmarks.h"

#include "base/SError.h"
#include "protocol/Catalogue.h"
#include "support/SessionTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A bookmark image laid out field by field: magic, version, 128 zero bytes, then login, password and
// address each as a two-byte length and zero-padded room, and the secured-login byte last.
QByteArray Image(const QByteArray& login, const QByteArray& password, const QByteArray& address,
                 uint8_t secure, uint16_t version = 1) {
    auto text = [](const QByteArray& t, int room) {
        QByteArray field;
        field.append(char(t.size() >> 8)).append(char(t.size() & 0xFF));
        field.append(t.left(room));
        field.append(QByteArray(room - std::min<int>(int(t.size()), room), '\0'));
        return field;
    };
    QByteArray image("VTsc");
    image.append(char(version >> 8)).append(char(version & 0xFF));
    image.append(QByteArray(128, '\0'));
    image += text(login, 32) + text(password, 32) + text(address, 256);
    image.append(char(secure));
    return image;
}

SError FailureOf(const QByteArray& image) {
    SMyBookmark b;
    try {
        UBookmarkFile::Parse(image, b);
    } catch (const SError& err) {
        return err;
    }
    return SError(0, 0);
}

TEST(BookmarkFile, ReadsEveryFieldAtItsOffset) {
    const QByteArray image = Image("guest", "secret", "chat.example.org:5500", 1);
    ASSERT_EQ(image.size(), UBookmarkFile::kSize);
    EXPECT_EQ(image.mid(134, 2), QByteArray("\0\5", 2));
    EXPECT_EQ(image.mid(202, 2), QByteArray("\0\25", 2));
    SMyBookmark b;
    ASSERT_TRUE(UBookmarkFile::Parse(image, b));
    EXPECT_EQ(b.login, "guest");
    EXPECT_EQ(b.password, "secret");
    EXPECT_EQ(b.address, "chat.example.org:5500");
    EXPECT_TRUE(b.secure);

    // Only the low byte of a length counts, and a length is never read past its field's room.
    QByteArray odd = Image("abcdefghij", {}, "h", 0);
    odd[134] = 1;  // high byte ignored: login of 10 bytes
    odd[169] = 40; // password length 40 in a room of 32
    odd.replace(170, 32, QByteArray(32, 'p'));
    ASSERT_TRUE(UBookmarkFile::Parse(odd, b));
    EXPECT_EQ(b.login, "abcdefghij");
    EXPECT_EQ(b.password, QByteArray(32, 'p'));
    EXPECT_FALSE(b.secure);
}

TEST(BookmarkFile, BadImagesFailOrYieldNothing) {
    const QByteArray good = Image("guest", {}, "host", 0);
    struct Case {
        const char* what;
        QByteArray image;
        short cls, code;
    } cases[] = {
        {"fewer than six bytes", good.left(5), 1, 9},
        {"another magic", QByteArray("VTxx") + good.mid(4), 1, 8},
        {"cut short after the header", good.left(300), 1, 9},
    };
    for (const Case& c : cases) {
        const SError err = FailureOf(c.image);
        EXPECT_EQ(err.errClass, c.cls) << c.what;
        EXPECT_EQ(err.code, c.code) << c.what;
    }
    // Another version opens with nothing filled in and no error, however short.
    SMyBookmark b;
    b.login = "stale";
    EXPECT_FALSE(UBookmarkFile::Parse(Image("guest", "pw", "host", 1, 2).left(10), b));
    EXPECT_TRUE(b.login.isEmpty() && b.address.isEmpty() && !b.secure);
}

class DocumentTest : public ::testing::Test {
protected:
    SessionFixture f;

    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = f.home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(DocumentTest, BookmarkConnectsAndOtherFilesAreRefused) {
    ScriptedServer server;
    f.ServeLogin(server, 190);
    const QString path = Write(QStringLiteral("Office.VBM"), Image("guest", {}, server.Address(), 0));
    f.app->OpenDocument(path);
    ASSERT_TRUE(WaitFor([&] { return f.app->IsConnected(); }));
    EXPECT_EQ(f.app->GetUserLogin(), "guest");
    EXPECT_EQ(f.app->GetServerAddress().port, server.Port());
    EXPECT_FALSE(f.frontEnd.Calls(QStringLiteral("Title")).filter(QStringLiteral("Office.VBM")).isEmpty());

    f.app->OpenDocument(Write(QStringLiteral("notes.txt"), "hello"));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Box")).last(), QStringLiteral("Box|137|notes.txt"));
}

TEST_F(DocumentTest, UnreadableBookmarkFailsWithTheSystemsReason) {
    try {
        f.app->OpenDocument(f.home.filePath(QStringLiteral("missing.vbm")));
        FAIL() << "a missing bookmark opened";
    } catch (const SError& err) {
        const SError expected = TranslateSystemError(ENOENT);
        EXPECT_EQ(err.errClass, expected.errClass);
        EXPECT_EQ(err.code, expected.code);
    }
    EXPECT_EQ(f.app->GetServerAddress().port, 0);
}

TEST(StartupPath, FilesOrNewsPrefixChoosesTheArea) {
    struct Case {
        const char* location;
        bool news;
        const char* rest;
    } cases[] = {
        {"/Files/Uploads", false, "/Files/Uploads"}, // the leading slash is part of the location
        {"Files/Uploads", false, "/Uploads"},
        {"files/Uploads", false, "/Uploads"},
        {"News/Tech", true, "/Tech"},
        {"NEWS", true, ""},
        {"Uploads", false, "Uploads"},
    };
    for (const Case& c : cases) {
        const auto where = CMyApplication::SplitStartupPath(c.location);
        EXPECT_EQ(where.news, c.news) << c.location;
        EXPECT_EQ(where.rest, c.rest) << c.location;
    }
}

TEST_F(DocumentTest, UrlsConnectAskOrOpenOnTheCurrentConnection) {
    auto go = [&](const QByteArray& url) { f.app->DoGoVantrelURL(url.constData(), url.size()); };
    // Not ours, or too short: nothing happens.
    go("http://host/");
    go("vantrel:");
    EXPECT_TRUE(f.frontEnd.calls.filter(QStringLiteral("Connect|")).isEmpty());

    // "!!!" asks for the password in the connect window; the location waits for that login.
    go("vantrel://guest:!!!@example.org:5600/News/Tech");
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Connect")).value(0),
              QStringLiteral("Connect|example.org:5600|guest||plain|keep"));
    EXPECT_FALSE(f.app->GetStartupPath().isEmpty());

    ScriptedServer server;
    f.ServeLogin(server, 190);
    const QByteArray address = server.Address();
    go("vantrel://guest@" + address + "/Files/Uploads");
    ASSERT_TRUE(WaitFor([&] { return f.app->IsConnected() && f.app->GetStartupPath().isEmpty(); }));
    EXPECT_EQ(f.app->GetServerAddress().port, server.Port());
    const int handshakes = int(f.frontEnd.Calls(QStringLiteral("State")).size());

    // The same server and login: the location opens without a new connection.
    go("vantrel://guest@" + address + "/News/Tech");
    EXPECT_TRUE(f.app->GetStartupPath().isEmpty());
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("State")).size(), handshakes);
    EXPECT_TRUE(f.app->IsConnected());
    // The file area's location is listed; so is the news bundle "Tech" itself.
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_GetFileList) == 1; }));
    EXPECT_EQ(FieldOf(server.Last(Tran_GetFileList)->data, Field_FilePath),
              QByteArray::fromHex("0001000007") + "Uploads");
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_GetNewsCatList) >= 1; }));
    const auto firstListing =
        std::find_if(server.received.begin(), server.received.end(),
                     [](const STestTransaction& t) { return t.type == Tran_GetNewsCatList; });
    ASSERT_NE(firstListing, server.received.end());
    EXPECT_EQ(FieldOf(firstListing->data, Field_NewsPath), QByteArray::fromHex("0001000004") + "Tech");
    EXPECT_TRUE(
        f.frontEnd.Calls(QStringLiteral("Message")).filter(QStringLiteral("Open Location")).isEmpty());
}

} // namespace
