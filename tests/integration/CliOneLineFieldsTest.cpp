// vantrel-cli against servers whose names carry line breaks and control characters: a file name, a bundle
// name, an article's title and poster or a tracker's server name is printed within its line with its
// control characters shown (^M, ^J...), so no server can make the client print a line of the server's
// choosing. Article bodies keep their line breaks.

#include "ProcessSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

using CliRun = ProgramRun;

// Nothing is typed into this run, so the arguments have to give it its whole task, as -c and
// --tracker do.
CliRun RunCli(const QStringList& args) {
    QProcess process;
    process.start(CliPath(), args);
    return FinishRun(process);
}

// A partly written file counts as a failure. The file is closed on return, so a server started
// afterwards finds it complete.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// No line of the output is one the server made up, and no carriage return or escape reaches the terminal.
::testing::AssertionResult NoForgedLine(const QString& output) {
    // The tests put FAKE directly behind a line break in their names. If the break were printed
    // raw, FAKE would begin a line; shown as in "a^MFAKE LINE", it does not.
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("FAKE")))
            return ::testing::AssertionFailure() << "a forged line: " << line.toStdString() << "\nin:\n"
                                                 << output.toStdString();
    // Splitting at line feeds does not notice a carriage return, which would take the cursor back
    // to the start of the line, so it is looked for separately.
    if (output.contains(QLatin1Char('\r')) || output.contains(QChar(0x1B)))
        return ::testing::AssertionFailure() << "a raw control character in:\n" << output.toStdString();
    return ::testing::AssertionSuccess();
}

class CliOneLineFieldsTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip inside the base method leaves only that method, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"root", "home", "dl", "news"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QLatin1String(sub)));
        ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("accounts")), "admin:pw:Admin:all\n"));
        QFile::setPermissions(dir.filePath(QStringLiteral("accounts")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The address comes from the running server, so a test must have started it before. Several
    // commands are given in one string, separated by semicolons.
    CliRun Cli(const QString& commands) {
        return RunCli({QStringLiteral("--home"), dir.filePath(QStringLiteral("home")),
                       QStringLiteral("--downloads"), dir.filePath(QStringLiteral("dl")),
                       QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                       QStringLiteral("pw"), QStringLiteral("-c"), commands, server.Address()});
    }

    // Declared before the server and so destroyed after it: the files outlive the server object
    // that uses them. Each test starts the server itself, once its own files are in place.
    QTemporaryDir dir;
    TestServer server;
};

} // namespace

TEST_F(CliOneLineFieldsTest, FileNamesWithLineBreaksStayOnTheirLine) {
    const QString root = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(WriteFile(root + QStringLiteral("/a\rFAKE LINE"), "carriage return"));
    ASSERT_TRUE(WriteFile(root + QStringLiteral("/b\nFAKE LINE"), "line feed"));
    // The folder's name holds an escape sequence as well as a line break, so both have to be shown
    // in the same field.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("c\x1b[2J\nFAKE folder")));
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), root, QStringLiteral("--accounts"),
                              dir.filePath(QStringLiteral("accounts"))}));

    const CliRun run = Cli(QStringLiteral("ls"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(NoForgedLine(run.out));
    EXPECT_TRUE(NoForgedLine(run.err));
    // The tab before and the line break after the name are part of the match, so the name must
    // fill the last field and end on the same line.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\ta^MFAKE LINE\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\tb^JFAKE LINE\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\tc^[[2J^JFAKE folder\n"))) << run.out.toStdString();
}

TEST_F(CliOneLineFieldsTest, BundleNamesAndArticleTitlesStayOnTheirLineWhileBodiesKeepTheirLines) {
    // The server's news as a careless or hostile server keeps it: names, a title and a poster with line
    // breaks; the article's text of two lines.
    auto b64 = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); };
    // The title has a carriage return and the poster a line feed, so both kinds of break are tried
    // in one article.
    QJsonObject article{{QStringLiteral("id"), 1},
                        {QStringLiteral("parent"), 0},
                        {QStringLiteral("title"), b64("Title\rFAKE LINE")},
                        {QStringLiteral("poster"), b64("Poster\nFAKE LINE")},
                        {QStringLiteral("posted"), 1700000000.0},
                        {QStringLiteral("text"), b64("first\rsecond")}};
    QJsonObject category{
        {QStringLiteral("name"), b64("Cat")}, {QStringLiteral("guid"), b64(QByteArray(16, 'g'))},
        {QStringLiteral("add"), 1},           {QStringLiteral("delete"), 0},
        {QStringLiteral("next"), 2},          {QStringLiteral("articles"), QJsonArray{article}}};
    QJsonObject bundle{{QStringLiteral("name"), b64("Odd\nFAKE LINE")},
                       {QStringLiteral("children"), QJsonArray()}};
    QJsonObject news{{QStringLiteral("name"), QString()},
                     {QStringLiteral("children"), QJsonArray{bundle, category}}};
    // Written before the server starts, so that the server finds it in the directory given with
    // --news.
    ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("news/News.json")), QJsonDocument(news).toJson()));
    ASSERT_TRUE(server.Start({QStringLiteral("--news"), dir.filePath(QStringLiteral("news")),
                              QStringLiteral("--accounts"), dir.filePath(QStringLiteral("accounts"))}));

    // One run prints the names in three places: the list of bundles, the list of articles and the
    // head of a single article.
    const CliRun run = Cli(QStringLiteral("news; articles Cat; read Cat 1"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(NoForgedLine(run.out));
    EXPECT_TRUE(NoForgedLine(run.err));
    EXPECT_TRUE(run.out.contains(QStringLiteral("bundle\t0\tOdd^JFAKE LINE\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("1\t0\tTitle^MFAKE LINE\tPoster^JFAKE LINE\t")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Title:\tTitle^MFAKE LINE\nPoster:\tPoster^JFAKE LINE\n")))
        << run.out.toStdString();
    // The article's text is several lines and stays so.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n\nfirst\nsecond\n"))) << run.out.toStdString();
}

TEST_F(CliOneLineFieldsTest, TrackerListingKeepsOneServerPerLine) {
    QTemporaryDir trackerDir;
    ASSERT_TRUE(trackerDir.isValid());
    const QString servers = trackerDir.filePath(QStringLiteral("servers"));
    // The file separates its fields by tabs and its records by line feeds: a carriage return, an escape
    // and a tab can still reach the names and descriptions.
    ASSERT_TRUE(WriteFile(servers, "10.0.0.1\t3\tEvil\rFAKE LINE\tred \x1b[31m\tand a tab\n"
                                   "10.0.0.2\t4\tPlain\tquiet\n"));
    QProcess tracker;
    QByteArray trackerOut;
    QString host;
    // The tracker's port is the same for each run, so the loop varies the address instead, and up
    // to five are tried in case one cannot be used.
    for (int attempt = 0; attempt < 5 && host.isEmpty(); ++attempt) {
        QRandomGenerator* random = QRandomGenerator::global();
        const QString candidate = QStringLiteral("127.%1.%2.%3")
                                      .arg(random->bounded(1, 255))
                                      .arg(random->bounded(0, 255))
                                      .arg(random->bounded(2, 255));
        tracker.start(ServerPath(), {QStringLiteral("--tracker"), QStringLiteral("--servers"), servers,
                                     QStringLiteral("--bind"), candidate});
        // Output from a failed attempt must not count for this one.
        trackerOut.clear();
        if (WaitForOutput(tracker, trackerOut, "listening on 5498", 10000)) {
            host = candidate;
        } else {
            // The same process object is started again in the next round, which it refuses while
            // the last program is still running.
            tracker.kill();
            tracker.waitForFinished(2000);
        }
    }
    ASSERT_FALSE(host.isEmpty()) << trackerOut.constData();
    const CliRun run = RunCli(
        {QStringLiteral("--home"), dir.filePath(QStringLiteral("home")), QStringLiteral("--tracker"), host});
    // Stopped before the checks, since a failed ASSERT would leave the test at once.
    tracker.kill();
    tracker.waitForFinished(2000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(NoForgedLine(run.out));
    // The whole output is compared. Tabs between fields stay real, while the one inside the
    // description becomes ^I, so each line still has four fields.
    EXPECT_EQ(run.out, QStringLiteral("10.0.0.1\t3\tEvil^MFAKE LINE\tred ^[[31m^Iand a tab\n"
                                      "10.0.0.2\t4\tPlain\tquiet\n"));
}
