// Parts of the windowed program that need no server: the command line, the chat transcript, icons,
// sounds and the hidden command window's words.
#include "ui/CMyChatView.h"
#include "ui/CMySecretWin.h"
#include "ui/UCommandLine.h"
#include "ui/UIcons.h"
#include "ui/USound.h"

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
