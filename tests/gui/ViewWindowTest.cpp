// The view window against a real file area: View (1099) on a text file shows the preview with its limit
// and note, Save As asks before replacing; a picture takes its size while it is still arriving; a
// picture whose header asks for more memory than the limit is refused without harm; a sound plays while it
// is still downloading, straight from the server, through a SOCKS firewall (dante) or the HTTP tunnel
// (tinyproxy).
#include "GuiTestSupport.h"

#include "client/CMyTask.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/StreamReader.h"
#include "files/ViewTask.h"
#include "peer/VantrelServer.h"
#include "ui/CMyMediaView.h"
#include "ui/CMyOptionsWin.h"
#include "ui/files/CMyFileWindows.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace {

// Fixture that runs the program against a server of its own over a temporary folder. A test calls
// Write first, then Login, then View, because the file has to be in the served folder before its
// listing is searched. A derived fixture that wants slow transfers sets transferRate before this
// SetUp runs.
class ViewWindows : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(areaDir.isValid());
        // The served folder is a subfolder, so files that tests save directly in areaDir do not
        // show up in the listing.
        root = areaDir.filePath(QStringLiteral("area"));
        QDir().mkpath(root);
        ServerConfig config;
        config.root = root;
        config.agreement.reset();
        ServerAccount admin;
        admin.login = "admin";
        admin.password = "pw";
        admin.name = "Admin";
        ASSERT_TRUE(VantrelServer::ParsePrivileges("all", admin.access));
        config.accounts.push_back(admin);
        // The rate is copied into the server's configuration here; a change to transferRate after
        // SetUp has no effect.
        config.transferRate = transferRate;
        server = std::make_unique<VantrelServer>(config);
        ASSERT_TRUE(server->Listen(0, QHostAddress::LocalHost));
    }
    // The two hooks are static and outlive a test, while the lambdas that tests put in them refer
    // to locals of the test body. They must be put back before another test can call them. The
    // server goes last, after the base class has finished with the program that talks to it.
    void TearDown() override {
        CMyViewFileWin::chooseSaveFile = fChoose;
        CMyViewFileWin::confirmReplace = fConfirm;
        GuiTest::TearDown();
        server.reset();
    }
    // A failed ASSERT here ends only this helper; the test goes on and then fails in View. The
    // bytes are flushed when the QFile goes out of scope, so the file is complete on return.
    void Write(const QString& name, const QByteArray& bytes) {
        QFile file(root + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // beforeConnect runs after the program exists and before it connects, which is the moment to
    // set preferences or a firewall address that the connection has to use. The wait also asks for
    // the download privilege, because being connected does not by itself show that viewing is
    // allowed yet.
    void Login(const std::function<void()>& beforeConnect = {}) {
        StartProgram();
        if (beforeConnect) beforeConnect();
        app->DoConnect("127.0.0.1:" + QByteArray::number(server->Port()), {}, "admin", "pw", false, false,
                       false);
        ASSERT_TRUE(
            WaitFor([&] { return app->IsConnected() && app->HasFolderPriv(FilePriv::kDownloadFiles); }));
    }
    // Views `name` from the root window with the View button's command.
    CMyViewFileWin* View(const QString& name) {
        frontEnd->KeyCommand(1006);
        CMyFileWin* win = frontEnd->Files()->FindFileWindow({});
        if (!win) return nullptr;
        // The listing may arrive some time after the window opens, so each poll looks the folder
        // up again and retries until the row exists and can be selected. Names are compared as
        // Latin-1 bytes.
        const bool selected = WaitFor([&] {
            CMyFileListModel* listing = app->Files().FindFolder({});
            if (!listing) return false;
            const std::vector<SMyFileItem>& items = listing->Items();
            for (size_t row = 0; row < items.size(); ++row)
                if (items[row].name == name.toLatin1()) return win->SelectItem({}, int(row));
            return false;
        });
        if (!selected) return nullptr;
        frontEnd->WindowHit(1099, 1, {}, win);
        CMyViewFileWin* shown = nullptr;
        // The result of the wait is not used: on a timeout `shown` is still null, and that is what
        // callers check. Matching by file name picks the right window when an earlier view is
        // still open.
        WaitFor([&] {
            for (CMyViewFileWin* w : frontEnd->Files()->Views().Windows())
                if (w->File() && w->File()->LocalName() == name && w->isVisible()) shown = w;
            return shown != nullptr;
        });
        return shown;
    }
    // Also true when there is no view task at all, so it tells something only after a view has
    // been started.
    bool ViewsEnded() {
        for (CMyTask* t : app->GetTasks())
            if (dynamic_cast<CMyViewFileTask*>(t) && !t->fFinished) return false;
        return true;
    }

    QTemporaryDir areaDir;
    QString root;
    uint64_t transferRate = 0;
    std::unique_ptr<VantrelServer> server;
    // Copied when the fixture is constructed, before a test body can replace the hooks, so
    // TearDown has the real functions to put back.
    const decltype(CMyViewFileWin::chooseSaveFile) fChoose = CMyViewFileWin::chooseSaveFile;
    const decltype(CMyViewFileWin::confirmReplace) fConfirm = CMyViewFileWin::confirmReplace;
};

TEST_F(ViewWindows, TextPreviewAndSaveAsThatAsksBeforeReplacing) {
    QByteArray text;
    // 1000 lines of 100 bytes make 100000 bytes, which is 28320 more than the preview limit of
    // 71680, so the text is certain to be cut.
    for (int i = 0; i < 1000; ++i)
        text += QByteArray(99, char('a' + i % 26)) + '\r';
    Write(QStringLiteral("long.txt"), text);
    Login();
    CMyViewFileWin* win = View(QStringLiteral("long.txt"));
    ASSERT_NE(win, nullptr);
    // Save As is expected to write the whole file below, so the transfer has to be over, not just
    // the preview shown.
    ASSERT_TRUE(WaitFor([&] { return ViewsEnded(); }, 20000));
    EXPECT_EQ(win->windowTitle(), QStringLiteral("View: long.txt"));
    // The cut is made by bytes and not at a line end: 71680 bytes are 716 whole lines and 80
    // letters of the next one, followed by the note.
    QString expected =
        QString::fromLatin1(text.left(71680)) + QStringLiteral("\n\n") + QString(48, QLatin1Char('-')) +
        QStringLiteral("\nThis is just a preview. For the entire text, save or download the file.");
    // The window shows the file's carriage returns as line feeds. The saved file is compared with
    // the unchanged `text`, so this conversion must stay in the display.
    expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_TRUE(win->Text() == expected);

    const QString target = areaDir.filePath(QStringLiteral("saved.txt"));
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    QStringList asked;
    // The hooks replace the dialogs and log each question, so that the order and number of
    // questions can be compared at the end.
    CMyViewFileWin::chooseSaveFile = [&](QWidget*, const QString& suggested) {
        asked << QStringLiteral("choose|") + QFileInfo(suggested).fileName();
        return target;
    };
    bool replace = false;
    CMyViewFileWin::confirmReplace = [&](QWidget*, const QString& path) {
        asked << QStringLiteral("replace|") + path;
        // `replace` is captured by reference; setting it to true further down changes the answer
        // of the hook already installed.
        return replace;
    };
    // The first answer is no, so the existing file must keep its content.
    win->SaveAs();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    // An open QFile cannot be opened again, and the second save has to be read from the start.
    f.close();
    replace = true;
    win->SaveAs();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == text); // everything received, not only what is shown
    // Each save asks for the place and then for the replacement; an earlier answer is not
    // remembered.
    EXPECT_EQ(asked, QStringList({QStringLiteral("choose|long.txt"), QStringLiteral("replace|") + target,
                                  QStringLiteral("choose|long.txt"), QStringLiteral("replace|") + target}));
}

// The "View Text" colours: a view window opens with them, and a change saved in the options reaches the
// window already open.
TEST_F(ViewWindows, TextPreviewTakesTheViewTextColoursAndTheirChanges) {
    Write(QStringLiteral("short.txt"), "hello\r");
    // Three 16-bit channels for the text, three for the background, then the point size. 0xFFFF
    // becomes 255 in the window, so this is red on blue at 16 points. It is set before connecting,
    // so that the window is created with it.
    Login([&] { app->Prefs().Options().colors[kColorViewText] = {0xFFFF, 0, 0, 0, 0, 0xFFFF, 16}; });
    CMyViewFileWin* win = View(QStringLiteral("short.txt"));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->TextView()->font().pointSize(), 16);
    EXPECT_EQ(win->TextView()->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(win->TextView()->palette().color(QPalette::Base), QColor(0, 0, 255));

    // Set up before DoOptions, because the handler has to operate the dialog while that call is
    // still running. An ASSERT that fails inside the lambda leaves only the lambda.
    WhenModal([](QWidget* modal) {
        auto* options = qobject_cast<CMyOptionsWin*>(modal);
        ASSERT_NE(options, nullptr);
        options->SizeField(kColorViewText)->setValue(11);
        FindButton(options, QStringLiteral("Save"))->click();
    });
    ASSERT_TRUE(frontEnd->DoOptions());
    // The same window as before, neither closed nor reopened, has the new size. The text colour
    // was not touched in the dialog and must survive the save.
    EXPECT_EQ(win->TextView()->font().pointSize(), 11);
    EXPECT_EQ(win->TextView()->palette().color(QPalette::Text), QColor(255, 0, 0));
}

TEST_F(ViewWindows, PictureTakesItsSizeWhileArrivingAndOversizedPicturesAreRefused) {
    QImage image(700, 500, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The painter is a temporary that ends with this statement, so it is no longer active on the
    // image when the image is saved.
    QPainter(&image).fillRect(100, 100, 300, 200, Qt::yellow);
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&bmp, "BMP"));
    Write(QStringLiteral("picture.bmp"), bmp.data());
    // A header that claims 30000 by 30000 pixels: more than the decoder may allocate.
    QByteArray huge = bmp.data().left(54);
    // A BMP header is 54 bytes here, with the width at offset 18 and the height at offset 22, low
    // byte first. 0x30, 0x75 reads as 0x7530, which is 30000. The upper bytes can stay, since they
    // are zero for 700 and 500.
    huge[18] = char(0x30), huge[19] = char(0x75), huge[22] = char(0x30), huge[23] = char(0x75);
    // The filler gives the decoder something after the header, though far less than 900 million
    // pixels need.
    Write(QStringLiteral("huge.bmp"), huge + QByteArray(4096, '\x7F'));
    Login();

    CMyViewFileWin* win = View(QStringLiteral("picture.bmp"));
    ASSERT_NE(win, nullptr);
    // The end of the transfer and the finished picture are separate conditions, so both are waited
    // for.
    ASSERT_TRUE(WaitFor([&] { return ViewsEnded() && win->HasPicture(); }, 20000));
    EXPECT_EQ(win->PictureSize(), QSize(700, 500));
    EXPECT_TRUE(win->SizeKnownBeforeComplete()); // the first piece of the file already told the size

    CMyViewFileWin* hostile = View(QStringLiteral("huge.bmp"));
    ASSERT_NE(hostile, nullptr);
    // A refused picture gives no sign to wait for, so the check is made once the transfer has
    // ended.
    ASSERT_TRUE(WaitFor([&] { return ViewsEnded(); }, 20000));
    EXPECT_FALSE(hostile->HasPicture());
}

// Downloads crawl here (16000 bytes a second), so a sound of 64000 bytes is still arriving for seconds.
class ViewMediaWindows : public ViewWindows {
protected:
    // The rate has to be set first, because the base SetUp builds the server from it. 64000 bytes
    // at 16000 a second take about four seconds, which leaves time to look at the player during
    // the download.
    void SetUp() override {
        transferRate = 16000;
        ViewWindows::SetUp();
    }
};

TEST_F(ViewMediaWindows, SoundPlaysWhileItDownloadsThenPausesAndIsSavedWhole) {
    if (!PlayerPlaysWav()) GTEST_SKIP() << "no media player that plays WAV files";
    const QByteArray wav = ToneWav(4);
    Write(QStringLiteral("tone.wav"), wav);
    Login();
    CMyViewFileWin* win = View(QStringLiteral("tone.wav"));
    ASSERT_NE(win, nullptr);
    CMyMediaView* media = win->Media();
    ASSERT_TRUE(media->isVisible());
    // The position moves while the transfer is still running.
    qint64 position = 0;
    // The wait also ends when the transfer does, so a player that never starts fails at once with
    // its own error text instead of using up the 20 seconds. `position` is read only while the
    // transfer is running, so a value above zero means that it moved during the download.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (ViewsEnded()) return true;
            position = media->Position();
            return position > 0 && media->Slider()->value() > 0;
        },
        20000));
    EXPECT_GT(position, 0) << "the position never moved before the download ended; "
                           << media->ErrorText().toStdString();
    ASSERT_FALSE(ViewsEnded());
    // Fewer bytes than the whole sound are available, which shows that playback did not wait for
    // the end of the file.
    EXPECT_LT(win->File()->Reader()->Available(), uint64_t(wav.size()));
    EXPECT_TRUE(media->IsPlaying());
    EXPECT_GT(media->Slider()->value(), 0);
    // The prefix accepts every position below ten seconds, as the exact second depends on timing.
    EXPECT_TRUE(media->PositionText().startsWith(QStringLiteral("0:0")))
        << media->PositionText().toStdString();

    media->TogglePlay();
    // Pausing may take effect a little later, so the position is read only after the player
    // reports that it stopped.
    ASSERT_TRUE(WaitFor([&] { return !media->IsPlaying(); }));
    const qint64 paused = media->Position();
    ASSERT_TRUE(WaitFor([&] { return ViewsEnded(); }, 20000));
    // The rest of the file arrived during the pause; that must neither resume playback nor move
    // the position.
    EXPECT_EQ(media->Position(), paused);
    EXPECT_TRUE(media->ErrorText().isEmpty()) << media->ErrorText().toStdString();

    // The whole file is kept for Save As.
    const QString target = areaDir.filePath(QStringLiteral("saved.wav"));
    // Only the choice of the file is replaced: the target does not exist yet in the fresh folder,
    // so there is nothing to confirm.
    CMyViewFileWin::chooseSaveFile = [&](QWidget*, const QString&) { return target; };
    win->SaveAs();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == wav);
}

// A proxy daemon on 127.0.0.1 (danted, tinyproxy) with a generated configuration, whose output logs each
// connection it passes on.
class Daemon {
public:
    // Listening without a port number lets the system pick a free one. The probe closes when the
    // constructor ends, which frees the port for the daemon. If listening fails, fPort stays 0 and
    // Start returns false.
    Daemon() {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost)) fPort = probe.serverPort();
    }
    // Asks the process to end, and kills it if it is still there after three seconds. Waiting
    // again after the kill lets it go before the members are destroyed, among them the folder with
    // its configuration.
    ~Daemon() {
        if (fProcess.state() == QProcess::NotRunning) return;
        fProcess.terminate();
        if (!fProcess.waitForFinished(3000)) fProcess.kill();
        fProcess.waitForFinished(1000);
    }
    QString FilePath(const QString& name) const { return fDir.filePath(name); }
    uint16_t Port() const { return fPort; }
    // Writes the configuration and starts the program, but returns true only once the port accepts
    // a connection. `args` has to name the configuration file itself, with the path that FilePath
    // gives for configName.
    bool Start(const QString& program, const QString& configName, const QByteArray& config,
               const QStringList& args) {
        QFile file(FilePath(configName));
        if (fPort == 0 || !fDir.isValid() || !file.open(QIODevice::WriteOnly) ||
            file.write(config) != config.size())
            return false;
        file.close();
        // Log reads standard output only, so what a daemon writes to standard error has to be
        // merged into it.
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start(program, args);
        if (!fProcess.waitForStarted(5000)) return false;
        return WaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, fPort);
                return probe.waitForConnected(100);
            },
            5000);
    }
    // readAll empties the process's buffer, so the text is collected in fLog. Without that, a line
    // seen by one poll would be missing from the next, and from the failure message.
    QByteArray Log() { return fLog += fProcess.readAll(); }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    uint16_t fPort = 0;
    QByteArray fLog;
};

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    // The old state is read in the initialisers, before the body overwrites it. fHad tells a
    // variable that was set but empty from one that was not set, since qgetenv returns an empty
    // array for both. The name is kept as a pointer, so it must outlive the object, as a string
    // literal does.
    ScopedEnv(const char* name, const QByteArray& value)
        : fName(name), fHad(qEnvironmentVariableIsSet(name)), fOld(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (fHad)
            qputenv(fName, fOld);
        else
            qunsetenv(fName);
    }

private:
    const char* fName;
    bool fHad;
    QByteArray fOld;
};

// Through a firewall or the tunnel, the view's own transfer connection brings the sound on this thread;
// the player still plays it while it arrives, and the whole file is there at the end.
class ViewMediaThroughProxies : public ViewMediaWindows {
protected:
    // Plays the sound through `proxy`, checks that it arrives whole, and then looks for
    // transferInLog in the proxy's output. The caller must have started the proxy; beforeConnect
    // directs the program to it.
    void ViewSoundThrough(Daemon& proxy, const QByteArray& transferInLog,
                          const std::function<void()>& beforeConnect) {
        const QByteArray wav = ToneWav(4);
        Write(QStringLiteral("tone.wav"), wav);
        Login(beforeConnect);
        CMyViewFileWin* win = View(QStringLiteral("tone.wav"));
        ASSERT_NE(win, nullptr);
        ASSERT_NE(win->File()->Feed(), nullptr);
        // A direct transfer has a Reader, as the test above uses; here the bytes come by the Feed
        // instead. Having no Reader shows that the view took the other route.
        EXPECT_EQ(win->File()->Reader(), nullptr);
        CMyMediaView* media = win->Media();
        ASSERT_TRUE(media->isVisible());
        qint64 position = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                if (ViewsEnded()) return true;
                position = media->Position();
                return position > 0;
            },
            20000));
        EXPECT_GT(position, 0) << "the position never moved before the download ended; "
                               << media->ErrorText().toStdString();
        EXPECT_FALSE(ViewsEnded());
        EXPECT_LT(win->File()->Feed()->Available(), uint64_t(wav.size()));

        ASSERT_TRUE(WaitFor([&] { return ViewsEnded(); }, 20000));
        EXPECT_TRUE(win->File()->Feed()->Complete());
        // The temporary file is compared before saving, so a failure tells whether the download or
        // the copying lost something.
        QFile temp(win->File()->TempFilePath());
        ASSERT_TRUE(temp.open(QIODevice::ReadOnly));
        EXPECT_TRUE(temp.readAll() == wav);
        const QString target = areaDir.filePath(QStringLiteral("saved.wav"));
        CMyViewFileWin::chooseSaveFile = [&](QWidget*, const QString&) { return target; };
        win->SaveAs();
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll() == wav);
        EXPECT_TRUE(media->ErrorText().isEmpty()) << media->ErrorText().toStdString();
        // The transfer connection went by way of the proxy.
        EXPECT_TRUE(WaitFor([&] { return proxy.Log().contains(transferInLog); }, 5000))
            << proxy.Log().constData();
    }
};

TEST_F(ViewMediaThroughProxies, SocksFirewall) {
    if (!PlayerPlaysWav()) GTEST_SKIP() << "no media player that plays WAV files";
    // With explicit paths given, only these are searched and PATH is not; /usr/sbin is often
    // missing from a normal user's PATH.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) GTEST_SKIP() << "danted is not installed";
    Daemon firewall;
    QByteArray config =
        "logoutput: stderr\ninternal: 127.0.0.1 port = " + QByteArray::number(firewall.Port()) +
        "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
    // Only a daemon started as root has privileges to give up, so only then is another user named.
    if (::geteuid() == 0) config += "user.unprivileged: nobody\n";
    // The first rule admits the client, the second lets it connect onwards. `log: connect` writes
    // the lines that ViewSoundThrough searches for.
    config += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect\n log: connect\n}\n";
    ASSERT_TRUE(firewall.Start(program, QStringLiteral("danted.conf"), config,
                               {QStringLiteral("-f"), firewall.FilePath(QStringLiteral("danted.conf")),
                                QStringLiteral("-p"), firewall.FilePath(QStringLiteral("danted.pid")),
                                QStringLiteral("-N"), QStringLiteral("1")}))
        << firewall.Log().constData();
    // danted logs an address and port joined by a dot. With the server on port 5500, the transfer
    // appears as 127.0.0.1.5501, which the main connection cannot be mistaken for.
    ViewSoundThrough(firewall, "127.0.0.1." + QByteArray::number(server->Port() + 1),
                     [&] { app->SetFirewallAddress("127.0.0.1:" + QByteArray::number(firewall.Port())); });
}

TEST_F(ViewMediaThroughProxies, HttpTunnel) {
    if (!PlayerPlaysWav()) GTEST_SKIP() << "no media player that plays WAV files";
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (program.isEmpty()) GTEST_SKIP() << "tinyproxy is not installed";
    Daemon proxy;
    // The port is the one that Daemon found free, so the configuration can be written only after
    // `proxy` exists.
    const QByteArray config =
        "Port " + QByteArray::number(proxy.Port()) +
        "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nLogLevel Info\nMaxClients 20\n";
    ASSERT_TRUE(proxy.Start(
        program, QStringLiteral("tinyproxy.conf"), config,
        {QStringLiteral("-d"), QStringLiteral("-c"), proxy.FilePath(QStringLiteral("tinyproxy.conf"))}))
        << proxy.Log().constData();
    // The tunnel sits two above the server's port, its transfers three above.
    ASSERT_TRUE(server->ListenTunnel(quint16(server->Port() + 2), QHostAddress::LocalHost));
    // Set before ViewSoundThrough starts the program, and kept until the test body ends, so it
    // covers the main connection and the transfer.
    const ScopedEnv viaProxy("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.Port()) + "/");
    // With the server on port 5500 the tunnel listens on 5502, and ":5503" in the log shows that a
    // transfer went through the proxy.
    ViewSoundThrough(proxy, ":" + QByteArray::number(server->Port() + 3),
                     [&] { app->Prefs().Options().tunnelThroughHttp = true; });
}

} // namespace
