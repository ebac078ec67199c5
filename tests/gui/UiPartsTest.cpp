// Parts of the windowed program that need no server: the command line, the chat transcript, icons,
// sounds and the hidden command window's words.
#include "ui/CMyChatView.h"
#include "ui/CMySecretWin.h"
#include "ui/UCommandLine.h"
#include "ui/UIcons.h"
#include "ui/USound.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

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
