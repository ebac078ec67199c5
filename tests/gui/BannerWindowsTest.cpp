// Server banners on screen against a real server: the main window shows the banner and a click opens its
// link; the server information button works only while connected with a banner; a banner of a media kind
// plays, in the main window and in the server information window.
#include "GuiTestSupport.h"

#include "peer/VantrelServer.h"
#include "services/Banners.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyBannerView.h"
#include "ui/CMyMediaView.h"
#include "ui/CMyServerInfoWin.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QToolButton>

namespace {

class BannerWindows : public GuiTest {
protected:
    void TearDown() override {
        CMyQtBannerFrontEnd::openUrl = fOpenUrl;
        GuiTest::TearDown();
        peer.reset();
    }
    // Logs in to a server that sends this banner once the user has joined.
    void Connect(const QByteArray& kind, const QByteArray& bytes, const QByteArray& link) {
        ASSERT_TRUE(areaDir.isValid());
        ServerConfig config;
        config.root = areaDir.path();
        config.agreement.reset();
        config.serverName = "Banner Server";
        config.serverBannerKind = kind;
        config.serverBanner = bytes;
        config.serverBannerUrl = link;
        peer = std::make_unique<VantrelServer>(config);
        ASSERT_TRUE(peer->Listen(0, QHostAddress::LocalHost));
        StartProgram();
        main = frontEnd->MainWindow();
        ASSERT_NE(main, nullptr);
        info = main->Toolbar()->Button(1045);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->isEnabled());
        app->DoConnect("127.0.0.1:" + QByteArray::number(peer->Port()), {}, {}, {}, false, false, false);
        ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    }
    CMyServerInfoWin* InfoWindow() {
        const QList<CMyServerInfoWin*> wins = frontEnd->Banners()->Windows();
        return wins.isEmpty() ? nullptr : wins.constFirst();
    }

    QTemporaryDir areaDir;
    std::unique_ptr<VantrelServer> peer;
    CMyBannerToolbarWin* main = nullptr;
    QToolButton* info = nullptr;
    const decltype(CMyQtBannerFrontEnd::openUrl) fOpenUrl = CMyQtBannerFrontEnd::openUrl;
};

TEST_F(BannerWindows, MainWindowShowsThePictureAClickOpensItsLinkAndInfoOpensServerInformation) {
    QImage image(300, 60, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&bmp, "BMP"));
    QStringList opened;
    CMyQtBannerFrontEnd::openUrl = [&](const QUrl& url) { opened << url.toString(); };
    Connect("BMP ", bmp.data(), "http://www.example.org/banner");
    ASSERT_TRUE(WaitFor([&] { return main->Banner()->isVisible() && info->isEnabled(); }, 10000));
    EXPECT_EQ(main->Banner()->Media(), nullptr);

    QTest::mouseClick(main->Banner(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList({QStringLiteral("http://www.example.org/banner")}));

    info->click();
    ASSERT_TRUE(WaitFor([&] { return InfoWindow() && InfoWindow()->isVisible(); }));
    EXPECT_EQ(InfoWindow()->windowTitle(), QStringLiteral("Banner Server"));
    EXPECT_TRUE(InfoWindow()->ShowsBanner());
    // A second press brings the same window forward.
    info->click();
    Pump(100);
    EXPECT_EQ(frontEnd->Banners()->Windows().size(), 1);

    app->DoDisconnect();
    ASSERT_TRUE(WaitFor([&] { return !app->IsConnected(); }));
    EXPECT_TRUE(WaitFor([&] { return !info->isEnabled() && !main->Banner()->isVisible(); }));
}

TEST_F(BannerWindows, ASoundBannerPlaysInTheMainWindowAndTheServerInformationWindow) {
    if (!PlayerPlaysWav()) GTEST_SKIP() << "no media player that plays WAV files";
    Connect("WAVE", ToneWav(2), {});
    auto playing = [](CMyBannerView* view) {
        return view->isVisible() && view->Media() && view->Media()->Position() > 0;
    };
    ASSERT_TRUE(WaitFor([&] { return playing(main->Banner()); }, 10000));
    EXPECT_TRUE(info->isEnabled());
    info->click();
    ASSERT_TRUE(WaitFor([&] { return InfoWindow() && InfoWindow()->isVisible(); }));
    EXPECT_TRUE(WaitFor([&] { return playing(InfoWindow()->Banner()); }, 10000));
    EXPECT_TRUE(InfoWindow()->Banner()->Media()->ErrorText().isEmpty());
}

TEST_F(BannerWindows, AMediaBannerThePlayerCannotPlayIsNotShown) {
    // A kind for the player whose bytes are no film at all.
    Connect("MooV", QByteArray(5000, 'x'), {});
    ASSERT_TRUE(WaitFor([&] { return info->isEnabled(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !main->Banner()->isVisible(); }, 10000));
}

} // namespace
