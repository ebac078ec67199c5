// Parts of the windowed program that need no server: the command line, the chat transcript, icons,
// sounds and the hidden command window's words.
#include "platform/ClientHome.h"
#include "platform/DesktopIntegration.h"
#include "ui/CMyChatView.h"
#include "ui/CMySecretWin.h"
#include "ui/UCommandLine.h"
#include "ui/UIcons.h"
#include "ui/USound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct CommandLineCase {
    const char* name;
    QByteArray text;
    std::vector<std::pair<bool, QByteArray>> items; // (is URL, text)
};

TEST(CommandLine, SplitsItemsAndTellsUrlsFromDocuments) {
    const CommandLineCase cases[] = {
        {"one URL", "vantrel://host:5600", {{true, "vantrel://host:5600"}}},
        {"a quoted path with blanks",
         "\"/home/me/My Servers/Office.vbm\"",
         {{false, "/home/me/My Servers/Office.vbm"}}},
        {"two items", "vantrel://a:1 vantrel://b:2", {{true, "vantrel://a:1"}, {true, "vantrel://b:2"}}},
        {"a document the desktop hands over as a file: URL",
         "file:///home/me/My%20Servers/Office.vbm",
         {{false, "/home/me/My Servers/Office.vbm"}}},
        {"a URL and a document",
         "vantrel://a:1 /tmp/x.vbm",
         {{true, "vantrel://a:1"}, {false, "/tmp/x.vbm"}}},
        {"the protocol handler's automation start", "-Embedding", {}},
        {"nothing", "", {}},
    };
    for (const CommandLineCase& c : cases) {
        UCommandLine line(c.text);
        std::vector<std::pair<bool, QByteArray>> got;
        UCommandLine::SItem item;
        while (line.GetDocumentToOpen(item) && got.size() < 10)
            got.emplace_back(item.isUrl, item.text);
        EXPECT_EQ(got, c.items) << c.name;
        EXPECT_FALSE(line.GetDocumentToOpen(item)) << c.name << ": used up";
    }
}

TEST(CommandLine, ProgramOptionsAreReadAndUnknownOnesRefused) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        const char* home;
        bool quitWhenShown;
        std::vector<const char*> items;
        const char* error;
    };
    const Case cases[] = {
        {"home and a URL", {"--home", "/tmp/h", "vantrel://a:1"}, "/tmp/h", false, {"vantrel://a:1"}, ""},
        {"home joined", {"--home=/tmp/h", "--quit-when-shown"}, "/tmp/h", true, {}, ""},
        {"an unknown option", {"x.vbm", "--bogus"}, "", false, {}, "unknown option --bogus"},
        {"a short unknown option", {"-Embedding"}, "", false, {}, "unknown option -Embedding"},
        {"home without a folder", {"--home"}, "", false, {}, "--home needs a folder"},
        {"after --, names beginning with -", {"--", "-odd.vbm"}, "", false, {"-odd.vbm"}, ""},
    };
    auto strings = [](const std::vector<const char*>& texts) {
        QStringList list;
        for (const char* t : texts)
            list.append(QString::fromUtf8(t));
        return list;
    };
    for (const Case& c : cases) {
        const UCommandLine::SProgramOptions got = UCommandLine::ParseProgramArguments(strings(c.arguments));
        EXPECT_EQ(got.error, QString::fromUtf8(c.error)) << c.name;
        if (*c.error) continue;
        EXPECT_EQ(got.home, QString::fromUtf8(c.home)) << c.name;
        EXPECT_EQ(got.quitWhenShown, c.quitWhenShown) << c.name;
        EXPECT_EQ(got.items, strings(c.items)) << c.name;
    }
}

TEST(CommandLine, TheProgramRefusesAnUnknownOptionOnceAndStartsNothing) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTREL_PROGRAM),
                  {QStringLiteral("--home"), home.path(), QStringLiteral("--bogus")});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("unknown option --bogus")), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Usage: vantrel")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Data"))));
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
    // No display and Qt's default platform: a program that opened its windows first would fail here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // The version alone on its line; the usage first, then one line for each option.
    const QString version = QStringLiteral("^vantrel \\d+\\.\\d+\\.\\d+\n$");
    const QString usage = QStringLiteral("^Usage: vantrel \\[--home DIR\\].*\n  --version  ");
    const struct {
        QStringList arguments;
        QString pattern;
    } cases[] = {
        {{QStringLiteral("--version")}, version},
        {{QStringLiteral("--help")}, usage},
        {{QStringLiteral("-h")}, usage},
        {{QStringLiteral("--home"), QStringLiteral("/nonexistent/home"), QStringLiteral("--version")},
         version},
    };
    for (const auto& c : cases) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VANTREL_PROGRAM), c.arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        const QString args = c.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << args.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << args.toStdString() << ": " << errors.toStdString();
        EXPECT_TRUE(QRegularExpression(c.pattern, QRegularExpression::DotMatchesEverythingOption)
                        .match(out)
                        .hasMatch())
            << args.toStdString() << ": " << out.toStdString();
        EXPECT_TRUE(errors.isEmpty()) << args.toStdString() << ": " << errors.toStdString();
    }
}

// Any local user can read a program's arguments: a link's password is gone from them once the program runs.
TEST(CommandLine, ALinksPasswordLeavesTheProcessList) {
    QTemporaryDir home, dataHome;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    program.setProcessEnvironment(env);
    // Nothing listens there; the program stays up asking about the link.
    program.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), home.path(),
                                                    QStringLiteral("vantrel://admin:s3cretpw@127.0.0.1:1/")});
    ASSERT_TRUE(program.waitForStarted(20000));
    QByteArray arguments;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && program.state() == QProcess::Running) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        if (cmdline.open(QIODevice::ReadOnly)) arguments = cmdline.readAll();
        if (arguments.contains("vantrel://") && !arguments.contains("s3cretpw")) break;
        program.waitForFinished(100);
    }
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().constData();
    program.kill();
    program.waitForFinished(20000);
    EXPECT_FALSE(arguments.contains("s3cretpw"));
    EXPECT_TRUE(arguments.contains("vantrel://admin:@127.0.0.1:1/"))
        << arguments.replace('\0', ' ').constData();
}

TEST(CommandLine, ARunWithItsOwnHomeLeavesTheLinkRegistrationAlone) {
    QTemporaryDir home, dataHome;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTREL_PROGRAM),
                  {QStringLiteral("--home"), home.path(), QStringLiteral("--quit-when-shown")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_FALSE(
        QFileInfo::exists(dataHome.filePath(QStringLiteral("applications/vantrel-url-handler.desktop"))));
}

TEST(ClientHomeCheck, AHomeThatCannotBeWrittenIsRefusedWithItsReason) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString dataIsFile = dir.filePath(QStringLiteral("home-with-file"));
    ASSERT_TRUE(QDir().mkpath(dataIsFile));
    {
        QFile f(QDir(dataIsFile).filePath(QStringLiteral("Data")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    struct Case {
        QString home;
        const char* reason; // empty: accepted
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("new/home")), ""},
        {file, "is a file, not a folder"},
        {dataIsFile, "is a file, not a folder"},
        {file + QStringLiteral("/below"), "cannot be created"},
        // The owner of every file writes anywhere: only others see the folder as read-only.
        {readOnly, geteuid() == 0 ? "" : "cannot be created"},
    };
    for (const Case& c : cases) {
        ClientHome::SetOverride(c.home);
        const QString error = ClientHome::CheckWritable();
        if (*c.reason == 0)
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason)))
                << c.home.toStdString() << ": " << error.toStdString();
    }
    ClientHome::SetOverride({});
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The program says so before anything starts (and then waits in a box the test does not answer).
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), file});
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    while (!errors.contains("is a file, not a folder") && clock.elapsed() < 30000 &&
           program.state() != QProcess::NotRunning)
        if (program.waitForReadyRead(1000)) errors += program.readAll();
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(10000);
    }
    errors += program.readAll();
    EXPECT_TRUE(errors.contains("Vantrel cannot keep its settings in")) << errors.toStdString();
    EXPECT_TRUE(QFileInfo(file).isFile());
}

struct SEnvironmentValue {
    SEnvironmentValue(const char* name, const QByteArray& value)
        : fName(name), fOld(qgetenv(name)), fHad(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~SEnvironmentValue() {
        if (fHad)
            qputenv(fName, fOld);
        else
            qunsetenv(fName);
    }
    const char* fName;
    QByteArray fOld;
    bool fHad;
};

TEST(LinkRegistration, OnlyWhenNoRegisteredProgramStillExists) {
    // The program an entry starts, through the quoting the entries are written with.
    for (const QString& path :
         {QStringLiteral("/opt/Van trel/bin/vantrel"), QStringLiteral("/tmp/a\"b$c\\d%e`f")})
        EXPECT_EQ(
            DesktopIntegration::DesktopEntryProgram(DesktopIntegration::DesktopEntryText("vantrel", path)),
            path);
    EXPECT_EQ(DesktopIntegration::DesktopEntryProgram("[Desktop Entry]\nExec=vantrel %u\n"),
              QStringLiteral("vantrel"));

    QTemporaryDir dataHome, dataDirs;
    const QString apps = dataHome.filePath(QStringLiteral("applications"));
    ASSERT_TRUE(QDir().mkpath(apps));
    SEnvironmentValue home("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    SEnvironmentValue dirs("XDG_DATA_DIRS", dataDirs.path().toLocal8Bit());
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(QDir(apps).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const QString ours = QDir(apps).filePath(QStringLiteral("vantrel-url-handler.desktop"));

    // Another program handles the links and exists: left alone.
    write(QStringLiteral("other.desktop"),
          "[Desktop Entry]\nExec=/bin/sh %u\nMimeType=text/plain;x-scheme-handler/vantrel;\n");
    EXPECT_TRUE(DesktopIntegration::HasLiveUrlHandler(DesktopIntegration::ApplicationsDirs(), "vantrel"));
    EXPECT_TRUE(DesktopIntegration::RegisterUrlSchemeIfMissing("vantrel"));
    EXPECT_FALSE(QFileInfo::exists(ours));
    // A handler of other links only, or one whose program is gone, does not count.
    write(QStringLiteral("other.desktop"),
          "[Desktop Entry]\nExec=/bin/sh %u\nMimeType=x-scheme-handler/vantrelx;\n");
    EXPECT_FALSE(DesktopIntegration::HasLiveUrlHandler(DesktopIntegration::ApplicationsDirs(), "vantrel"));
    write(QStringLiteral("other.desktop"),
          DesktopIntegration::DesktopEntryText("vantrel", dataHome.filePath(QStringLiteral("gone"))));
    EXPECT_FALSE(DesktopIntegration::HasLiveUrlHandler(DesktopIntegration::ApplicationsDirs(), "vantrel"));
    EXPECT_TRUE(DesktopIntegration::RegisterUrlSchemeIfMissing("vantrel"));
    QFile written(ours);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(DesktopIntegration::DesktopEntryProgram(written.readAll()), DesktopIntegration::ProgramPath());
}

TEST(ChatView, CarriageReturnsStartLinesAndTheFirstLineHasNoBlankBeforeIt) {
    CMyChatView view;
    view.Append(QStringLiteral("\r <<< one has joined >>>"));
    view.Append(QStringLiteral("\r   two:  hi"));
    view.Append(QStringLiteral(" and more"));
    EXPECT_EQ(view.Text(), QStringLiteral(" <<< one has joined >>>\n   two:  hi and more"));
    view.Clear();
    view.Append(QStringLiteral("\rfresh"));
    EXPECT_EQ(view.Text(), QStringLiteral("fresh"));
}

TEST(ChatView, KeepsABoundedScrollbackDroppingTheOldestText) {
    CMyChatView view;
    const int lines = CMyChatView::kDefaultMaxLines + 200;
    for (int i = 1; i <= lines; ++i)
        view.Append(QStringLiteral("\rline %1").arg(i));
    EXPECT_EQ(view.document()->blockCount(), CMyChatView::kDefaultMaxLines);
    EXPECT_TRUE(view.Text().startsWith(QStringLiteral("line 201\n")));
    EXPECT_TRUE(view.Text().endsWith(QStringLiteral("line %1").arg(lines)));

    // Characters are bounded too: whole old lines go, and a line longer than everything loses its start.
    view.Clear();
    view.SetScrollback(100, 1000);
    for (int i = 0; i < 10; ++i)
        view.Append(QStringLiteral("\r") + QString(300, QLatin1Char('a' + i)));
    EXPECT_LE(view.document()->characterCount(), 1001);
    EXPECT_TRUE(view.Text().startsWith(QString(300, QLatin1Char('h')) + QLatin1Char('\n')));
    EXPECT_TRUE(view.Text().endsWith(QString(300, QLatin1Char('j'))));
    for (int i = 0; i < 10; ++i)
        view.Append(QString(300, QLatin1Char('z')));
    EXPECT_LE(view.document()->characterCount(), 1001);
    EXPECT_TRUE(view.Text().endsWith(QString(999, QLatin1Char('z'))));
}

TEST(Icons, UserIconsStartWithTheDefaultAndUnknownIdsDrawIt) {
    const std::vector<int>& ids = UIcons::UserIconIDs();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 414);
    for (int status : {226, 227, 190, 191, 192, 193})
        EXPECT_TRUE(UIcons::IsKnown(status)) << status;
    EXPECT_FALSE(UIcons::IsKnown(9999));
    EXPECT_EQ(UIcons::Pixmap(9999, 16).toImage(), UIcons::Pixmap(414, 16).toImage());
    EXPECT_NE(UIcons::Pixmap(128, 16).toImage(), UIcons::Pixmap(129, 16).toImage());
    // Bit 4 has an icon only for servers of version 184 and later.
    EXPECT_EQ(UIcons::StatusIconsFor(0x10, 183), std::vector<int>{});
    EXPECT_EQ(UIcons::StatusIconsFor(0x10, 184), std::vector<int>{192});
    EXPECT_EQ(UIcons::StatusIconsFor(0x2E, 190), (std::vector<int>{226, 227, 190, 191}));
}

TEST(Sounds, PlayOnlyWhileSoundIsOnAndOnlyBundledOnes) {
    std::vector<int16_t> played;
    USound::SetObserver([&](int16_t id) { played.push_back(id); });
    USound::SetCanPlay(false);
    USound::Play(129);
    USound::SetCanPlay(true);
    USound::Play(132);
    USound::Play(4242);
    USound::SetCanPlay(false);
    USound::SetObserver({});
    EXPECT_EQ(played, std::vector<int16_t>{132});
    for (int16_t id : {1, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138})
        EXPECT_TRUE(USound::HasSound(id)) << id;
}

TEST(SecretWindow, CommandWordsAreRecognisedIgnoringCase) {
    EXPECT_EQ(CMySecretWin::CommandOf(QStringLiteral("FacePlate")), CMySecretWin::IconCommand);
    EXPECT_EQ(CMySecretWin::CommandOf(QStringLiteral("leechmeter")), CMySecretWin::RatioCommand);
    EXPECT_EQ(CMySecretWin::CommandOf(QStringLiteral("ODOMETER")), CMySecretWin::StatisticsCommand);
    EXPECT_EQ(CMySecretWin::CommandOf(QStringLiteral("icon")), CMySecretWin::NoCommand);
}

} // namespace
