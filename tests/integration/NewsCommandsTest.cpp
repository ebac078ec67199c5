// End-to-end: the news commands of vantrel-cli against vantrel-testserver --news over 127.0.0.1, both
// started as programs; the message board of a version 140 server with a post announced while it is open.

#include "ProcessSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

using NewsRun = ProgramRun;

// Each test starts its own server and then drives it with client programs. Every Run is a new
// process with a new login, so whatever one command leaves for the next lives either in the server
// or in the shared home directory. Accounts, news and home all lie in one temporary directory,
// which goes away with the fixture.
class NewsCommandsTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip or a return in the base SetUp ends only that function, so it has to be checked
        // for here before the rest is prepared.
        if (IsSkipped()) return;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("home")));
        QFile accounts(dir.filePath(QStringLiteral("accounts")));
        ASSERT_TRUE(accounts.open(QIODevice::WriteOnly));
        // The fields are login, password, name and privileges. The reader holds privilege 20
        // alone, which the refusal test depends on. Closing the file below puts the text on disk
        // before a server process reads it.
        accounts.write("admin:pw:Admin:all\nreader:pw:Reader:20\n");
        accounts.close();
        QFile::setPermissions(accounts.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Has to succeed before Run is called, which asks the server for its address. Options in extra
    // come after the common ones, as with the version or the form of the listings.
    bool StartServer(const QStringList& extra = {}) {
        return server.Start(QStringList{QStringLiteral("--news"), dir.filePath(QStringLiteral("news")),
                                        QStringLiteral("--accounts"),
                                        dir.filePath(QStringLiteral("accounts")), QStringLiteral("--demo")} +
                            extra);
    }

    // Used by the one-shot runs and by the interactive shell alike. Both accounts share one home
    // directory.
    QStringList Args(const QString& login) const {
        return {QStringLiteral("--home"),     dir.filePath(QStringLiteral("home")),
                QStringLiteral("--login"),    login,
                QStringLiteral("--password"), QStringLiteral("pw")};
    }

    // Several commands can be given in one string, separated by semicolons; they then run in one
    // process under one login. The result carries the exit code and both output streams.
    NewsRun Run(const QString& commands, const QString& login = QStringLiteral("admin")) {
        QProcess process;
        process.start(CliPath(), Args(login) + QStringList{QStringLiteral("-c"), commands, server.Address()});
        return FinishRun(process);
    }

    // The article lines of a category: "id\tparent\ttitle\tposter\t...\tread".
    QStringList Articles(const QString& path, const QString& login = QStringLiteral("admin")) {
        // A failed run is reported by the EXPECT but does not stop the test here; the caller's
        // check of the number of lines does that.
        const NewsRun run = Run(QStringLiteral("articles ") + path, login);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList lines;
        // An article line has seven columns and therefore six tabs. Any line with another number
        // of tabs, such as a status message or the empty piece after the last newline, is dropped.
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.count(QLatin1Char('\t')) == 6) lines << line;
        return lines;
    }

    QTemporaryDir dir;
    TestServer server;
};

// Columns count from 0, so 6 is the read mark at the end of an article line. A column past the end
// gives an empty string.
QString Column(const QString& line, int n) {
    return line.section(QLatin1Char('\t'), n, n);
}

} // namespace

// The steps build on one another and on the demo news. Welcome starts with articles 1 to 3;
// posting adds 4 and 5, deleting 1 leaves four, and deleting the thread of 4 leaves 2 and 3.
// Changing an earlier step shifts the ids and counts expected later.
TEST_F(NewsCommandsTest, BrowseReadPostReplyDeleteAndCreate) {
    ASSERT_TRUE(StartServer());
    NewsRun run = Run(QStringLiteral("news; news Announcements"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("bundle\t1\tAnnouncements\ncategory\t1\tGeneral\n")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("category\t3\tWelcome\n")));

    QStringList articles = Articles(QStringLiteral("Announcements/Welcome"));
    ASSERT_EQ(articles.size(), 3);
    EXPECT_TRUE(articles[1].startsWith(QStringLiteral("2\t1\tRe: Hello and welcome\tAda\t")));

    run = Run(QStringLiteral("read Announcements/Welcome 1"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Title:\tHello and welcome\nPoster:\tAdmin\n")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Category:\tWelcome\nPrevious:\t0\nNext:\t3\nParent:\t0\n"
                                                "First reply:\t2\n\nThis is the demo server's news.\n"
                                                "Read, reply and post as you like.\n")))
        << run.out.toStdString();

    // An empty title is refused before anything is sent; a reply lands under its parent.
    run = Run(QStringLiteral("post Announcements/Welcome \"\" text"));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("An article needs a title."))) << run.err.toStdString();
    // The reply names parent 4 in advance, counting on the next article after the three demo ones
    // getting that id. This also shows that the refused post used up no id.
    run = Run(QStringLiteral("post Announcements/Welcome Question \"two words\"; "
                             "post Announcements/Welcome \"Re: Question\" answer --reply 4"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    articles = Articles(QStringLiteral("Announcements/Welcome"));
    ASSERT_EQ(articles.size(), 5);
    EXPECT_TRUE(articles[3].startsWith(QStringLiteral("4\t0\tQuestion\t")));
    EXPECT_TRUE(articles[4].startsWith(QStringLiteral("5\t4\tRe: Question\t")));
    run = Run(QStringLiteral("read Announcements/Welcome 4"));
    // A blank line divides the headers from the text, and the quotes kept both words together as
    // one argument.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n\ntwo words\n"))) << run.out.toStdString();

    // Deleting alone lifts the replies one level; with its replies the thread goes.
    run = Run(QStringLiteral("rmarticle Announcements/Welcome 1"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    articles = Articles(QStringLiteral("Announcements/Welcome"));
    ASSERT_EQ(articles.size(), 4);
    // Article 2 was a reply to 1, which itself had parent 0, so it moves up to parent 0.
    EXPECT_TRUE(articles[0].startsWith(QStringLiteral("2\t0\t")));
    run = Run(QStringLiteral("rmarticle Announcements/Welcome 4 --recursive"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Articles 4 and 5 go together, since 5 is the reply to 4.
    EXPECT_EQ(Articles(QStringLiteral("Announcements/Welcome")).size(), 2);

    // The quoted empty path creates the bundle at the top level. The category is removed before
    // its bundle, and the closing listing must show the same two entries as at the start.
    run = Run(QStringLiteral("mkbundle \"\" Archive; mkcategory Archive \"Old Posts\"; news Archive; "
                             "rmnews \"Archive/Old Posts\"; news Archive; rmnews Archive; news"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("category\t0\tOld Posts\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(
        QStringLiteral("Deleted Archive.\nbundle\t1\tAnnouncements\ncategory\t1\tGeneral\n")))
        << run.out.toStdString();
}

TEST_F(NewsCommandsTest, MissingPrivilegesAreRefusedBeforeSending) {
    ASSERT_TRUE(StartServer());
    // rmnews appears twice because its refusal depends on what the path names: General is a
    // category and Announcements a bundle.
    const struct {
        const char* command;
        const char* refusal;
    } cases[] = {
        {"post General Hi there", "You are not allowed to post articles."},
        {"rmarticle General 1", "You are not allowed to delete articles."},
        {"mkbundle \"\" B", "You are not allowed to create news bundles."},
        {"mkcategory \"\" C", "You are not allowed to create news categories."},
        {"rmnews General", "You are not allowed to delete news categories."},
        {"rmnews Announcements", "You are not allowed to delete news bundles."},
    };
    for (const auto& c : cases) {
        const NewsRun run = Run(QString::fromUtf8(c.command), QStringLiteral("reader"));
        EXPECT_NE(run.exitCode, 0) << c.command;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.refusal)))
            << c.command << ": " << run.err.toStdString();
    }
    // Nothing reached the server.
    EXPECT_EQ(Articles(QStringLiteral("General")).size(), 1);
    // Listed as admin, both entries still stand with a count of 1, so neither rmnews took effect.
    const NewsRun listed = Run(QStringLiteral("news"));
    EXPECT_TRUE(listed.out.contains(QStringLiteral("bundle\t1\tAnnouncements\ncategory\t1\tGeneral\n")));
}

TEST_F(NewsCommandsTest, ReadMarksSurviveARestartOfTheClient) {
    ASSERT_TRUE(StartServer());
    QStringList articles = Articles(QStringLiteral("Announcements/Welcome"));
    ASSERT_EQ(articles.size(), 3);
    for (const QString& line : articles)
        EXPECT_EQ(Column(line, 6), QStringLiteral("unread"));
    // Only reading an article marks it: the listing before this left all three unread, and article
    // 1 stays unread afterwards. The listing that follows comes from a new process, so the mark
    // must have been kept on disk.
    ASSERT_EQ(Run(QStringLiteral("read Announcements/Welcome 3")).exitCode, 0);
    articles = Articles(QStringLiteral("Announcements/Welcome"));
    ASSERT_EQ(articles.size(), 3);
    EXPECT_EQ(Column(articles[0], 6), QStringLiteral("unread"));
    EXPECT_EQ(Column(articles[2], 6), QStringLiteral("read"));
    // The history file holds one category whose list holds article 3.
    QFile history(dir.filePath(QStringLiteral("home/Data/News History")));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray bytes = history.readAll();
    // The expected size is the 14848 bytes before the list checked below plus 32 more. Numbers are
    // stored with the high byte first: offset 32 holds the category count 1, and offset 14848
    // holds the list's count 1 followed by article id 3. The explicit lengths are needed because
    // the expected bytes contain zeros.
    ASSERT_EQ(bytes.size(), 14880);
    EXPECT_EQ(bytes.mid(32, 4), QByteArray("\0\0\0\1", 4));
    EXPECT_EQ(bytes.mid(14848, 8), QByteArray("\0\0\0\1\0\0\0\3", 8));
}

TEST_F(NewsCommandsTest, ShortListingsNameKindsWithoutReadMarks) {
    ASSERT_TRUE(StartServer({QStringLiteral("--news-form"), QStringLiteral("short")}));
    // Reading and listing happen in one process, so the final unread shows that the mark is not
    // even held for the rest of the session.
    const NewsRun run = Run(QStringLiteral("news; read General 1; articles General"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nbundle\t0\tAnnouncements\ncategory\t0\tGeneral\n")))
        << run.out.toStdString();
    // Without a category GUID there is nowhere to remember it.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\tFirst post\tGrace\t")));
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("\tunread\n")));
}

TEST_F(NewsCommandsTest, BoardOfAnOldServerShowsPostsAnnouncedWhileOpen) {
    ASSERT_TRUE(StartServer({QStringLiteral("--version"), QStringLiteral("140")}));
    QProcess shell;
    // Without -c the client stays open and takes commands from its input. It remains connected
    // while the separate boardpost processes post to the same server.
    shell.start(CliPath(), Args(QStringLiteral("admin")) + QStringList{server.Address()});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(shell, out, "Connected to"));
    shell.write("board\n");
    ASSERT_TRUE(WaitForOutput(shell, out, "Welcome to the message board of the demo server."));

    NewsRun post = Run(QStringLiteral("boardpost \"first news\""));
    ASSERT_EQ(post.exitCode, 0) << post.err.toStdString();
    ASSERT_TRUE(WaitForOutput(shell, out, "first news"));
    post = Run(QStringLiteral("boardpost \"second news\""));
    ASSERT_EQ(post.exitCode, 0) << post.err.toStdString();
    ASSERT_TRUE(WaitForOutput(shell, out, "second news"));
    EXPECT_TRUE(out.contains("New message board post:"));

    // The open board now starts with the newest post.
    out.clear();
    shell.write("board\n");
    // The welcome text is the oldest entry and comes last, so once it has arrived both posts above
    // it are in the output too.
    ASSERT_TRUE(WaitForOutput(shell, out, "Welcome to the message board"));
    const qsizetype second = out.indexOf("second news"), first = out.indexOf("first news");
    EXPECT_TRUE(second >= 0 && first > second) << out.toStdString();
    EXPECT_GT(out.indexOf("Welcome to the message board"), first);
    shell.write("quit\n");
    shell.closeWriteChannel();
    // The wait is bounded, so a shell that ignores quit is killed instead of holding up the test
    // run.
    if (!shell.waitForFinished(10000)) shell.kill();
}
