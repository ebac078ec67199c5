// Writing bookmarks: the image read back as written, the password in the keyring and not in the file,
// a failed write that leaves the old bookmark, the Bookmarks row, and vantrel: URLs from outside.

#include "servers/Bookmarks.h"
#include "servers/CMyTracker.h"

#include "base/SError.h"
#include "platform/ClientHome.h"
#include "support/SessionTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BookmarkWriteTest : public ::testing::Test {
protected:
    SessionFixture f;
    CMyMemoryCredentialStore* store = nullptr;

    void SetUp() override {
        auto memory = std::make_unique<CMyMemoryCredentialStore>();
        store = memory.get();
        f.app->Servers().SetCredentialStore(std::move(memory));
    }
    QString PathOf(const QString& name) { return QDir(f.app->Servers().BookmarksFolder()).filePath(name); }
};

TEST_F(BookmarkWriteTest, WrittenBookmarkReadsBackTheSameWithItsPasswordFromTheKeyring) {
    CMyTracker& servers = f.app->Servers();
    SMyBookmark written;
    // 300 bytes of address: the length's one byte that counts can say 255 of them.
    written.address = QByteArray(290, 'h') + ".org:5500";
    written.login = "alice";
    written.password = "pa\xa5ss"; // Mac Roman bytes
    written.secure = true;
    const QString path = PathOf(QStringLiteral("Office.vbm"));
    servers.SaveServerFile(path, written);

    const QByteArray image = FileBytes(path);
    ASSERT_EQ(image.size(), UBookmarkFile::kSize);
    EXPECT_EQ(image.mid(202, 2), QByteArray("\x00\xff", 2));
    EXPECT_EQ(image.mid(168, 2), QByteArray("\x00\x00", 2)); // no password in the file
    EXPECT_FALSE(image.contains("pa\xa5ss"));
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    SMyBookmark read;
    ASSERT_TRUE(servers.ReadBookmark(path, read));
    EXPECT_EQ(read.address, written.address.left(255));
    EXPECT_EQ(read.login, "alice");
    EXPECT_EQ(read.password, "pa\xa5ss");
    EXPECT_TRUE(read.secure);
    // Written again from what was read, the file is the same byte for byte.
    servers.SaveServerFile(path, read);
    EXPECT_EQ(FileBytes(path), image);

    // A renamed file finds its password: the keyring knows the server and the login, not the file.
    const QString renamed = PathOf(QStringLiteral("Work.vbm"));
    ASSERT_TRUE(QFile::rename(path, renamed));
    ASSERT_TRUE(servers.ReadBookmark(renamed, read));
    EXPECT_EQ(read.password, "pa\xa5ss");

    // A password inside the file (written elsewhere) is taken as it is.
    SMyBookmark foreign = written;
    foreign.password = "inline";
    UBookmarkFile::Write(renamed, foreign);
    ASSERT_TRUE(servers.ReadBookmark(renamed, read));
    EXPECT_EQ(read.password, "inline");
}

TEST_F(BookmarkWriteTest, FailedWriteLeavesTheOldBookmark) {
    const QString path = PathOf(QStringLiteral("Keep.vbm"));
    SMyBookmark old;
    old.address = "old.example.org";
    UBookmarkFile::Write(path, old);
    const QByteArray before = FileBytes(path);

    // Files may grow to 100 bytes only: the new image cannot be written whole.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SMyBookmark next;
    next.address = "new.example.org";
    bool failed = false;
    try {
        UBookmarkFile::Write(path, next);
    } catch (const SError&) {
        failed = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);
    EXPECT_EQ(FileBytes(path), before);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(BookmarkWriteTest, WithoutAKeyringThePasswordIsNotKeptAndTheUserIsToldOnce) {
    CMyTracker& servers = f.app->Servers();
    servers.SetCredentialStore(std::make_unique<CMyMemoryCredentialStore>(false));
    SMyBookmark bookmark;
    bookmark.address = "example.org";
    bookmark.login = "bob";
    bookmark.password = "hunter2";
    servers.SaveServerFile(PathOf(QStringLiteral("A.vbm")), bookmark);
    servers.SaveServerFile(PathOf(QStringLiteral("B.vbm")), bookmark);
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message")).filter(QStringLiteral("Password Not Saved")).size(),
              1);
    EXPECT_FALSE(FileBytes(PathOf(QStringLiteral("A.vbm"))).contains("hunter2"));
    SMyBookmark read;
    ASSERT_TRUE(servers.ReadBookmark(PathOf(QStringLiteral("B.vbm")), read));
    EXPECT_EQ(read.address, "example.org");
    EXPECT_TRUE(read.password.isEmpty());
}

TEST_F(BookmarkWriteTest, BookmarksRowListsTheFolderAndDeleteMovesToTheTrash) {
    CMyTracker& servers = f.app->Servers();
    // An older layout's "Servers" folder becomes "Bookmarks".
    const QString bookmarks = QDir(ClientHome::Path()).filePath(QStringLiteral("Bookmarks"));
    QDir(bookmarks).removeRecursively();
    const QString old = QDir(ClientHome::Path()).filePath(QStringLiteral("Servers"));
    ASSERT_TRUE(QDir().mkpath(old));
    UBookmarkFile::Write(old + QStringLiteral("/Office.VBM"), {});
    UBookmarkFile::Write(old + QStringLiteral("/alpha.vbm"), {});
    QFile(old + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(old + QStringLiteral("/folder.vbm")));

    servers.RefreshBookmarks();
    const auto rows = servers.Tree().VisibleServers(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->name, "alpha");
    EXPECT_EQ(rows[1]->name, "Office");
    EXPECT_EQ(servers.Tree().StatusText(0), "2/2");

    // Renamed in place: the file follows, within its folder; names that would leave it are refused.
    const QModelIndex alpha = servers.Tree().index(0, 0, servers.Tree().TopRowIndex(0));
    EXPECT_FALSE(servers.Tree().setData(alpha, QStringLiteral("../escape")));
    EXPECT_FALSE(servers.Tree().setData(alpha, QStringLiteral("Office")));
    EXPECT_TRUE(servers.Tree().setData(alpha, QStringLiteral("Beta.vbm")));
    EXPECT_TRUE(QFile::exists(bookmarks + QStringLiteral("/Beta.vbm")));
    EXPECT_FALSE(QFile::exists(bookmarks + QStringLiteral("/alpha.vbm")));
    EXPECT_EQ(servers.Tree().VisibleServers(0)[0]->name, "Beta");
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message")).filter(QStringLiteral("Rename")).size(), 2);

    // Deleting goes through the desktop's trash, inside the test's home.
    ASSERT_TRUE(QDir().mkpath(f.home.filePath(QStringLiteral("xdg"))));
    qputenv("XDG_DATA_HOME", f.home.filePath(QStringLiteral("xdg")).toLocal8Bit());
    const QModelIndex office = servers.Tree().index(1, 0, servers.Tree().TopRowIndex(0));
    ASSERT_EQ(servers.Tree().ServerAt(office)->name, "Office");
    ASSERT_EQ(servers.Tree().KindOf(office), EMyServerRowKind::Bookmark);
    EXPECT_TRUE(servers.RemoveItem(office));
    EXPECT_FALSE(QFile::exists(bookmarks + QStringLiteral("/Office.VBM")));
    EXPECT_TRUE(QFile::exists(f.home.filePath(QStringLiteral("xdg/Trash/files/Office.VBM"))));
    EXPECT_EQ(servers.Tree().VisibleServers(0).size(), 1u);
    // A tracker's server row is not deleted.
    const uint16_t id = servers.AddTrackerInList({{}, {}, "t.example.org", "T", {}, 0, 0});
    servers.AddListFromData(id, {SMyTrackedServer{}});
    EXPECT_FALSE(servers.RemoveItem(servers.Tree().index(0, 0, servers.Tree().TopRowIndex(id))));
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(BookmarkWriteTest, UrlFromOutsideAsksFirstAndKeepsABookmarksSecuredLogin) {
    CMyTracker& servers = f.app->Servers();
    SMyBookmark bookmark;
    bookmark.address = "127.0.0.1:1";
    bookmark.login = "carol";
    bookmark.secure = true;
    servers.SaveServerFile(PathOf(QStringLiteral("Secure.vbm")), bookmark);

    // Cancelled: nothing connects.
    f.frontEnd.answers = {2};
    servers.GoVantrelURLFromOutside("vantrel://carol@127.0.0.1:1/Files/Uploads");
    ASSERT_EQ(f.frontEnd.Calls(QStringLiteral("Question")).size(), 1);
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Question"))[0].contains(QStringLiteral("127.0.0.1:1")));
    EXPECT_EQ(f.app->GetServerAddress().port, 0);

    // Accepted: it connects with the bookmark's choice of the secured login, keeping the location.
    f.frontEnd.answers = {1};
    servers.GoVantrelURLFromOutside("vantrel://carol@127.0.0.1:1/Files/Uploads");
    EXPECT_EQ(f.app->GetServerAddress().port, 1);
    EXPECT_TRUE(f.app->IsSecureLoginRequested());
    EXPECT_EQ(f.app->GetStartupPath(), "Files/Uploads");

    // "!!!" opens the connect window, which is its own confirmation.
    const int asked = int(f.frontEnd.Calls(QStringLiteral("Question")).size());
    servers.GoVantrelURLFromOutside("vantrel://carol:!!!@example.org");
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Question")).size(), asked);
    EXPECT_FALSE(f.frontEnd.Calls(QStringLiteral("Connect")).filter(QStringLiteral("example.org")).isEmpty());
}

} // namespace
