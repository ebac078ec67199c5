// Viewing files while they download, against a scripted server and a real transfer connection on its
// port + 1: the text preview and its limit, empty files, pictures as they arrive, media streamed by the
// reader thread (also from the server's queue) or, through a SOCKS firewall, by the task's own transfer
// connection, window reuse, and what is opened after a download.
#include "support/FilesTestSupport.h"

#include "base/FourCC.h"
#include "client/CMyTask.h"
#include "client/UMime.h"
#include "files/GrowingFileDevice.h"
#include "files/SafeOpen.h"
#include "files/StreamDescription.h"
#include "files/StreamReader.h"
#include "files/ViewTask.h"
#include "protocol/Catalogue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// The prefix ends in 06, the length of "Public", so another folder name needs another last byte
// there.
const QByteArray kFolder = QByteArray::fromHex("0001000006") + "Public";

// The parameter is a reference to an array of five chars, so only a four-character literal with
// its closing NUL compiles; a shorter or longer code is refused at build time.
uint32_t Code(const char (&text)[5]) {
    return FourCC(text).ToU32();
}

// A file that can't be opened gives the same empty array as an empty file, so a comparison proves
// something only when the expected content is not empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test runs on. Permissions are set after the content is written and the file closed, so a
// mode without write access would not hinder the writing. With the default empty value the file
// keeps the mode it was created with.
void Write(const QString& path, const QByteArray& bytes, QFile::Permissions perms = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (perms) f.setPermissions(perms);
}

// Letters cycle every 26 bytes and a carriage return replaces every 61st, so byte 60 is a return
// and byte 61 is 'j' (61 % 26 = 9). The two periods meet only every 1586 bytes, which makes
// shifted or missing text show up in a comparison.
QByteArray Text(int size) {
    QByteArray t(size, '\0');
    for (int i = 0; i < size; ++i)
        t[i] = i % 61 == 60 ? '\r' : char('a' + i % 26);
    return t;
}

// Logs into the call list of the front end that made it, so calls on several panes and on the
// front end stand in one order. Text and image data are kept as well, each call replacing the
// last.
struct SRecordingPane : CMyViewPane {
    QStringList* calls;
    QByteArray text;
    QByteArray image;
    bool mediaOk = true;
    explicit SRecordingPane(QStringList* c) : calls(c) {}
    void Prepared() override { *calls << QStringLiteral("Prepared"); }
    void ShowText(const QByteArray& t) override { text = t; }
    // Partial pictures overwrite one another without a trace in the log; only the call flagged
    // complete is logged, with its size.
    void ShowImageData(const QByteArray& d, bool complete) override {
        image = d;
        if (complete) *calls << QStringLiteral("ImageComplete|%1").arg(d.size());
    }
    bool StartMedia() override {
        *calls << QStringLiteral("StartMedia");
        // A false answer here plays the part of a player that can't open the media.
        return mediaOk;
    }
    void StopMedia() override { *calls << QStringLiteral("StopMedia"); }
    void ShowProgress(uint64_t, uint64_t) override {}
    void BringToFront() override { *calls << QStringLiteral("Front"); }
    void Close() override { *calls << QStringLiteral("Close"); }
};

// Owns the panes it hands out and never drops one, so a test can still read a pane's text after
// its window has been closed. The panes point at the call list in this object, so the object must
// stay where it is while they live.
struct SRecordingViewFrontEnd : CMyViewFrontEnd {
    QStringList calls;
    std::vector<std::unique_ptr<SRecordingPane>> panes;
    bool player = true;
    bool paneMediaOk = true;
    CMyViewPane* NewViewPane(CMyViewedFile&) override {
        calls << QStringLiteral("NewPane");
        panes.push_back(std::make_unique<SRecordingPane>(&calls));
        // The answer is copied into the pane as it is made, so a test has to set paneMediaOk
        // before it starts the view.
        panes.back()->mediaOk = paneMediaOk;
        return panes.back().get();
    }
    void ShowViewMessage(const QString& text) override { calls << QStringLiteral("Message|") + text; }
    // Only audio types count as playable, and none do once player is false.
    bool CanPlayMedia(const QByteArray& mime) override { return player && mime.startsWith("audio/"); }
};

struct ViewSession : FilesSession {
    SRecordingViewFrontEnd view;
    ViewSession() { Files().Views().SetFrontEnd(&view); }
    // This body runs before the view member and the FilesSession base are destroyed. Without the
    // reset, the base would be torn down while its views still pointed at a front end already
    // gone.
    ~ViewSession() { Files().Views().SetFrontEnd(nullptr); }
    // Serves Tran_DownloadFile: a preview (raw `bytes`) when asked for one, else a flattened file.
    void Serve(const QByteArray& bytes, uint32_t waiting = 0, uint32_t announced = 0) {
        // Both handlers run later, from the event loop, so they copy the bytes instead of
        // referring to the argument. A new call to Serve replaces both, which lets one session
        // serve different files in turn.
        onFileTransaction = [this, bytes, waiting, announced](const STestTransaction& t) {
            if (t.type != Tran_DownloadFile) return;
            // The transfer option 0002 marks a preview request. The reply's size has to follow the
            // same choice as the bytes sent later: the bare content for a preview, the longer
            // flattened stream otherwise.
            const bool preview = FieldOf(t.data, Field_FileTransferOptions) == QByteArray::fromHex("0002");
            const QByteArray stream = preview ? bytes : ServerStream(bytes);
            FieldBytes reply;
            // An announced size replaces only the declared transfer size; the bytes really sent
            // stay the same, so a test can let the two disagree. Zero means that the true stream
            // length is declared.
            reply.AddInt(Field_TransferSize, announced ? announced : uint32_t(stream.size()))
                .AddInt(Field_FileSize, uint32_t(bytes.size()))
                .AddInt(Field_RefNum, 55);
            if (waiting) reply.AddInt(Field_WaitingCount, waiting);
            server->Reply(t, reply.Bytes());
        };
        // The transfer connection's header doesn't tell a preview from a whole file here, so the
        // form is taken from the last download request. Closing right after writing marks the end
        // of the stream.
        transfer.onHeader = [this, bytes](TransferPeer& p) {
            p.Write(lastWasPreview() ? bytes : ServerStream(bytes));
            p.Close();
        };
    }
    bool lastWasPreview() const {
        const STestTransaction* t = server->Last(Tran_DownloadFile);
        // Without any download request so far, Last gives null and the answer is false.
        return t && FieldOf(t->data, Field_FileTransferOptions) == QByteArray::fromHex("0002");
    }
    // Runs until no view task is left unfinished (false when the time is up).
    bool WaitViewsEnded(int ms = 10000) {
        return WaitFor(
            [&] {
                // Finished tasks still in the list don't count, and tasks of other kinds are
                // passed over. With no view task at all the answer is true at once, so this has to
                // be called after the view was started.
                for (CMyTask* t : App().GetTasks())
                    if (dynamic_cast<CMyViewFileTask*>(t) && !t->fFinished) return false;
                return true;
            },
            ms);
    }
    // Gives null when there is no such window, which tests also use to show that none has opened
    // yet. The window list owns the object, so the pointer is good only as long as the window
    // stays in it.
    CMyViewedFile* Window(size_t i = 0) {
        const auto& w = Files().Views().Windows();
        return i < w.size() ? w[i].get() : nullptr;
    }
};

TEST(View, TextOverTheLimitShowsLimitSeparatorAndNoteAndSavesAllThatWasDeclared) {
    ViewSession s;
    // 100000 bytes lie well above the 71680 that are shown, so the pane and the saved file must
    // differ.
    const QByteArray text = Text(100000);
    // The server sends more than it declared: nothing past the declared size is kept anywhere.
    s.Serve(text + QByteArray(5000, 'X'), 0, uint32_t(text.size()));
    s.App().Files().Views().DoFileView("notes.txt", kFolder, Code("TEXT"), Code("ttxt"), 0);
    ASSERT_TRUE(s.WaitViewsEnded());
    EXPECT_TRUE(s.f->frontEnd.notedErrors.empty());

    // Offset 2 skips the two bytes ahead of the first field, so bytes 2 and 3 are that field's id.
    // BE32 gives four bytes, and its mid(2) keeps the low two to compare with them.
    const STestTransaction* request = s.server->Last(Tran_DownloadFile);
    ASSERT_NE(request, nullptr);
    // The preview option comes first, then the name and the folder.
    EXPECT_EQ(request->data.mid(2, 2), BE32(Field_FileTransferOptions).mid(2));
    EXPECT_EQ(FieldOf(request->data, Field_FileName), "notes.txt");
    EXPECT_EQ(FieldOf(request->data, Field_FilePath), kFolder);

    ASSERT_EQ(s.view.panes.size(), 1u);
    // 71680 is 70 * 1024 bytes; after them come two returns, 48 dashes and the note on a line of
    // its own.
    const QByteArray expected = text.left(71680) + "\r\r" + QByteArray(48, '-') +
                                "\rThis is just a preview. For the entire text, save or download the file.";
    // Comparing inside EXPECT_TRUE keeps a failure from printing some 70 KB of text twice.
    EXPECT_TRUE(s.view.panes[0]->text == expected);
    CMyViewedFile* w = s.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->TextHead().size(), 71681); // never more than the shown part and one byte

    QTemporaryDir out;
    QString error;
    // Saving must not go by the text held for the pane: the copy has all 100000 declared bytes,
    // and none of the 5000 'X' that followed them.
    ASSERT_TRUE(w->SaveAs(out.filePath(QStringLiteral("saved.txt")), error)) << error.toStdString();
    EXPECT_TRUE(ReadAll(out.filePath(QStringLiteral("saved.txt"))) == text);
    // The temporary file sits in a folder only the user can enter.
    struct stat st {};
    // The mode checked is that of the folder around the temporary file, and the mask leaves just
    // the permission bits, so 0700 means no access for group and others.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(w->TempFilePath()).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(View, ShortTextIsShownWhole) {
    ViewSession s;
    s.Serve("hello\rworld");
    s.App().Files().Views().DoFileView("a.txt", kFolder, 0, 0, 0); // the type comes from the extension
    ASSERT_TRUE(s.WaitViewsEnded());
    ASSERT_EQ(s.view.panes.size(), 1u);
    // At 11 bytes the text is under the limit, so neither the separator nor the note may be added.
    EXPECT_EQ(s.view.panes[0]->text, "hello\rworld");
}

TEST(View, EmptyFileGivesItsMessageAndNoWindow) {
    ViewSession s;
    s.Serve({});
    s.App().Files().Views().DoFileView("empty.txt", kFolder, Code("TEXT"), 0, 0);
    // Waits for the message itself, since no window or pane will appear to look at.
    ASSERT_TRUE(
        WaitFor([&] { return s.view.calls.contains(QStringLiteral("Message|empty.txt is empty.")); }));
    EXPECT_FALSE(s.view.calls.contains(QStringLiteral("NewPane")));
    // No transfer connection was made, so the task has to learn that the file is empty from the
    // sizes in the server's reply.
    EXPECT_EQ(s.transfer.connections, 0);
}

TEST(View, PictureArrivesWholeInTheWindow) {
    ViewSession s;
    const QByteArray gif = QByteArray::fromHex("474946383961010001000000002c00000000010001000002003b");
    s.Serve(gif);
    s.App().Files().Views().DoFileView("dot.gif", kFolder, Code("GIFf"), 0, 0);
    ASSERT_TRUE(s.WaitViewsEnded());
    ASSERT_EQ(s.view.panes.size(), 1u);
    EXPECT_TRUE(s.view.panes[0]->image == gif);
    // The image data alone could have come from a partial update; this entry shows that the last
    // one was flagged complete, at full size.
    EXPECT_TRUE(s.view.calls.contains(QStringLiteral("ImageComplete|%1").arg(gif.size())));
}

TEST(View, SecondViewOfTheSameFileOnlyBringsItsWindowForwardAndFinishedWindowsAreReused) {
    ViewSession s;
    s.Serve("first");
    s.App().Files().Views().DoFileView("a.txt", kFolder, Code("TEXT"), 0, 0);
    ASSERT_TRUE(s.WaitViewsEnded());
    s.App().Files().Views().DoFileView("a.txt", kFolder, Code("TEXT"), 0, 0);
    // The window comes forward within the call itself, as no events are processed between the two
    // lines.
    EXPECT_TRUE(s.view.calls.contains(QStringLiteral("Front")));
    EXPECT_EQ(s.server->Last(Tran_DownloadFile) ? 1 : 0, 1);
    size_t requests = 0;
    // Despite its name, requests counts unfinished view tasks. The second view has just been asked
    // for, so a download begun by it would still be unfinished and be counted here.
    for (CMyTask* t : s.App().GetTasks())
        requests += dynamic_cast<CMyViewFileTask*>(t) && !t->fFinished ? 1 : 0;
    EXPECT_EQ(requests, 0u);

    // Another file with the reuse modifier takes the finished window instead of a new one.
    s.Serve("second");
    // The last argument, 0x01, is the reuse modifier; the earlier calls pass 0. The first view has
    // finished by now, which makes its window free to take.
    s.App().Files().Views().DoFileView("b.txt", kFolder, Code("TEXT"), 0, 0x01);
    ASSERT_TRUE(s.WaitViewsEnded());
    // Still one pane: the reused window shows its new text in the old pane, and NewViewPane isn't
    // called again.
    EXPECT_EQ(s.view.panes.size(), 1u);
    EXPECT_EQ(s.view.panes[0]->text, "second");
    EXPECT_EQ(s.Window()->Name(), "b.txt");
}

// Media: the reader thread fetches the flattened file itself. A name full of URL separators stays a name.
TEST(View, QueuedMediaOpensNoConnectionUntilPositionZeroThenStreamsTheRightFile) {
    ViewSession s;
    // The bytes run through all 256 values, zeros and returns included, so any treatment of the
    // audio as text would change it.
    QByteArray audio(300000, '\0');
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 13);
    // The reply gives queue position 2, so the task must hold back although it already has its
    // reference number.
    s.Serve(audio, 2);
    // Read as part of a URL without escaping, this name would set the port to 1, the temporary
    // file to a system path and the reference number to 9. The checks on the stream below expect
    // none of these.
    const QByteArray name = "a&port=1&tempfile=/etc/passwd&refnum=9.wav";
    s.App().Files().Views().DoFileView(name, kFolder, Code("WAVE"), 0, 0);
    // Waits until the front end has been told of position 2, so the later queue messages reach a
    // task that is already waiting.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& p : s.fe.progress)
            if (p.queuePosition == 2) return true;
        return false;
    }));
    // No preview is asked of the server for media.
    EXPECT_TRUE(FieldOf(s.server->Last(Tran_DownloadFile)->data, Field_FileTransferOptions).isNull());
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 55).AddInt(Field_WaitingCount, 1).Bytes());
    // A check that nothing happens has to use up its whole 300 ms; position 1 is still waiting,
    // only 0 lets the stream start.
    EXPECT_FALSE(WaitFor([&] { return s.transfer.connections > 0; }, 300));
    EXPECT_EQ(s.Window(), nullptr);

    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 55).AddInt(Field_WaitingCount, 0).Bytes());
    ASSERT_TRUE(s.WaitViewsEnded());
    EXPECT_TRUE(s.f->frontEnd.notedErrors.empty());
    EXPECT_EQ(s.transfer.connections, 1);
    // The transfer header carries the reference number from the reply, then a zero size, as
    // nothing is uploaded, and four more zero bytes.
    EXPECT_EQ(s.transfer.Header(), "VTXF" + BE32(55) + BE32(0) + QByteArray(4, '\0'));
    CMyViewedFile* w = s.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(s.view.calls.contains(QStringLiteral("StartMedia")));
    EXPECT_EQ(w->Stream().port, s.server->Port() + 1);
    EXPECT_EQ(w->Stream().refNum, 55u);
    // The reader writes to the window's own temporary file, whatever path the file name contains.
    EXPECT_EQ(QString::fromUtf8(w->Stream().tempFile), w->TempFilePath());
    // The view task can end before the reader thread has written everything, so the file is read
    // only once the window says that it may close.
    ASSERT_TRUE(WaitFor([&] { return w->CanCloseViewFileWin(); }));
    EXPECT_TRUE(ReadAll(w->TempFilePath()) == audio);
    SMyStreamDescription parsed;
    // The description goes through its URL form and back with this awkward name, and must come out
    // equal field by field.
    ASSERT_TRUE(SMyStreamDescription::FromUrl(w->Stream().ToUrl(), parsed));
    EXPECT_TRUE(parsed == w->Stream());
}

// The player's view of the growing file: reads wait for bytes the reader has not written yet, and the
// file ends only where the data fork does.
TEST(View, GrowingFileReadsWaitForTheReaderAndEndWithTheDataFork) {
    ViewSession s;
    // Two megabytes are far more than the first part sent and more than one 64 KB read, so the
    // player has to catch up with the writer and wait.
    QByteArray audio(2 * 1024 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost or doubled block of 4096 would go unseen.
    // Adding i / 4096 shifts the pattern by one in each block: byte 0 is 0, byte 4096 is 1.
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 7 + i / 4096);
    const QByteArray stream = ServerStream(audio);
    // These handlers refer to the test's own variables instead of copying them, so the stream must
    // outlive the waiting below.
    s.onFileTransaction = [&](const STestTransaction& t) {
        s.server->Reply(t, FieldBytes()
                               .AddInt(Field_TransferSize, uint32_t(stream.size()))
                               .AddInt(Field_FileSize, uint32_t(audio.size()))
                               .AddInt(Field_RefNum, 56)
                               .Bytes());
    };
    // The server sends the first part, then the rest a little later.
    s.transfer.onHeader = [&](TransferPeer& p) {
        // The cut counts bytes of the flattened stream, headers included, so fewer than 100000
        // bytes of audio have come when the pause begins.
        p.Write(stream.left(100000));
        // The timer belongs to p.server, so it won't fire once that object is gone.
        QTimer::singleShot(300, &p.server, [&p, &stream] {
            p.Write(stream.mid(100000));
            p.Close();
        });
    };
    s.App().Files().Views().DoFileView("song.wav", kFolder, Code("WAVE"), 0, 0);
    // The device needs both the window's temporary file and its reader, so it can be made only
    // after the task has opened the window.
    ASSERT_TRUE(WaitFor([&] { return s.Window() && s.Window()->Reader(); }));
    CMyViewedFile* w = s.Window();
    CMyGrowingFileDevice device(w->TempFilePath(), *w->Reader());
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // The player reads on a thread of its own; this one keeps the server side going meanwhile.
    QByteArray got;
    // Written by the player thread and read here only after join, so neither this flag nor the
    // collected bytes need a lock.
    bool ended = false;
    std::thread player([&] {
        char chunk[65536];
        for (;;) {
            // Called from a thread other than the device's own, this read waits for more bytes; a
            // result of 0 or less therefore means the end and not a pause.
            const qint64 n = device.read(chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, n);
        }
        ended = device.atEnd();
    });
    // This keeps the event loop turning, and with it the scripted server that feeds the reader.
    // Joining first would stop the loop and leave the player waiting for bytes that can't be sent.
    // WaitViewsEnded gets 0 ms because it is only polled here; the outer call does the waiting.
    const bool joined = WaitFor([&] { return s.WaitViewsEnded(0) && w->CanCloseViewFileWin(); }, 20000);
    player.join();
    // Asserted only after the join: an early return with the thread still joinable would end the
    // whole program through std::terminate.
    ASSERT_TRUE(joined);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), audio.size());
    EXPECT_TRUE(got == audio);
    EXPECT_EQ(device.size(), audio.size());
}

// On its own thread (where the player's backend reads) the growing file never waits: with nothing new it
// returns nothing, yet the stream has not ended; readyRead tells of more; the end comes with the data fork.
TEST(View, GrowingFileOnItsOwnThreadReturnsWhatThereIsAndEndsOnlyWithTheDataFork) {
    ViewSession s;
    // The two letters mark the part sent at once and the part held back.
    const QByteArray audio = QByteArray(300000, 'a') + QByteArray(200000, 'b');
    const QByteArray stream = ServerStream(audio);
    s.onFileTransaction = [&](const STestTransaction& t) {
        s.server->Reply(t, FieldBytes()
                               .AddInt(Field_TransferSize, uint32_t(stream.size()))
                               .AddInt(Field_FileSize, uint32_t(audio.size()))
                               .AddInt(Field_RefNum, 57)
                               .Bytes());
    };
    // The rest waits until the test lets it go.
    TransferPeer* peer = nullptr;
    s.transfer.onHeader = [&](TransferPeer& p) {
        // Sends all but the last 200000 bytes, which is everything up to the final 'a'. The peer
        // is kept so that the test can send the rest itself.
        p.Write(stream.left(stream.size() - 200000));
        peer = &p;
    };
    s.App().Files().Views().DoFileView("song.wav", kFolder, Code("WAVE"), 0, 0);
    ASSERT_TRUE(WaitFor([&] { return s.Window() && s.Window()->Reader(); }));
    CMyStreamReader& reader = *s.Window()->Reader();
    CMyGrowingFileDevice device(s.Window()->TempFilePath(), reader);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    int readyReads = 0;
    QObject::connect(&device, &QIODevice::readyRead, &device, [&] { ++readyReads; });
    // Available counts bytes of the data fork, not of the stream, so it stops at exactly 300000
    // with the headers left out.
    ASSERT_TRUE(WaitFor([&] { return peer && reader.Available() == 300000; }));

    // Asks for more than there is and gets what has arrived, without waiting for the rest.
    QByteArray got = device.read(1000000);
    EXPECT_EQ(got.size(), 300000);
    QElapsedTimer timer;
    timer.start();
    // The collected bytes serve as the buffer, being larger than 4096; a result of 0 leaves them
    // as they were, which the comparison at the end relies on.
    EXPECT_EQ(device.read(got.data(), 4096), 0); // nothing yet, and no waiting for it
    // Finishing in under half of the device's waiting time shows that the wait for other threads
    // was skipped here.
    EXPECT_LT(timer.elapsed(), CMyGrowingFileDevice::kWaitMs / 2);
    EXPECT_FALSE(device.atEnd());
    EXPECT_EQ(device.bytesAvailable(), 0);
    // The size is the full length of the data fork from early on, though only 300000 of its 500000
    // bytes can be read yet.
    EXPECT_EQ(device.size(), audio.size());

    device.DataArrived();
    // The count goes from 0 to 1 within the call, so the signal is sent directly on this thread
    // and none came before it.
    EXPECT_EQ(readyReads, 1);
    peer->Write(stream.right(200000));
    peer->Close();
    // After the reader has stopped no more bytes can come, so a single read must fetch all 200000
    // that are left.
    ASSERT_TRUE(WaitFor([&] { return reader.Stopped(); }));
    got += device.read(1000000);
    EXPECT_TRUE(got == audio);
    EXPECT_TRUE(device.atEnd());
    // At the true end the result is -1, where the same call gave 0 while more was still to come.
    EXPECT_EQ(device.read(got.data(), 4096), -1);
}

// A SOCKS 4 firewall on this thread: grants every connect request and relays both ways, counting the
// connections it made per destination port.
class SocksRelay : public QObject {
public:
    SocksRelay() {
        // No port is named, so the system picks a free one, which Port then gives.
        listener.listen(QHostAddress::LocalHost);
        QObject::connect(&listener, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* client = listener.nextPendingConnection())
                Serve(client);
        });
    }
    quint16 Port() const { return listener.serverPort(); }
    std::map<quint16, int> connects;

private:
    void Serve(QTcpSocket* client) {
        client->setParent(this);
        auto* upstream = new QTcpSocket(this);
        // The lambdas run long after Serve has returned. They share this buffer through copies of
        // the pointer, and it goes with the last of them.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::readyRead, this, [=, this] {
            // Once the far side is connected the request has been dealt with, and everything from
            // the client is passed on as it is.
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            if (upstream->state() != QAbstractSocket::UnconnectedState) return;
            *request += client->readAll();
            // Version, command, port, address, then the user id up to its NUL.
            if (request->size() < 9 || request->indexOf('\0', 8) < 0) return;
            // The port is big-endian in bytes 2 and 3: 0x15 and 0x7D give 5376 + 125 = 5501.
            const auto port = quint16((uchar(request->at(2)) << 8) | uchar(request->at(3)));
            const quint32 ip = (quint32(uchar(request->at(4))) << 24) |
                               (quint32(uchar(request->at(5))) << 16) |
                               (quint32(uchar(request->at(6))) << 8) | uchar(request->at(7));
            // Removes the request up to and including the NUL; with an empty user id that NUL is
            // at index 8 and nine bytes go. Whatever the client sent after it is kept for the
            // destination.
            request->remove(0, request->indexOf('\0', 8) + 1);
            // Counted when the connection is asked for, before it is known whether it succeeds.
            ++connects[port];
            upstream->connectToHost(QHostAddress(ip), port);
        });
        // The grant goes out only when the destination is really connected, and ahead of anything
        // relayed back. Then the bytes kept from the request are sent on, so none are lost or out
        // of order.
        QObject::connect(upstream, &QTcpSocket::connected, this, [=] {
            client->write(QByteArray::fromHex("005a000000000000"));
            if (!request->isEmpty()) upstream->write(*request);
            request->clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [=] { client->write(upstream->readAll()); });
        // Either side closing closes the other. disconnectFromHost first sends what is still
        // waiting to be written, so the tail of a download isn't cut off.
        QObject::connect(upstream, &QTcpSocket::disconnected, this, [=] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, this, [=] { upstream->disconnectFromHost(); });
    }
    QTcpServer listener;
};

// Through a firewall no reader thread connects on its own: the task's transfer connection goes by way of the
// firewall (only once the server's queue lets it), and its data fork reaches the player's file whole.
TEST(View, MediaThroughAFirewallWaitsItsTurnThenArrivesOnTheTasksOwnConnection) {
    ViewSession s;
    SocksRelay firewall;
    // A relay that failed to listen would have port 0; stopping here gives a clearer failure than
    // a time-out later on.
    ASSERT_NE(firewall.Port(), 0);
    s.App().SetFirewallAddress("127.0.0.1:" + QByteArray::number(firewall.Port()));
    QByteArray audio(700000, '\0');
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 11 + i / 1000);
    s.Serve(audio, 2);
    s.App().Files().Views().DoFileView("song.wav", kFolder, Code("WAVE"), 0, 0);
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& p : s.fe.progress)
            if (p.queuePosition == 2) return true;
        return false;
    }));
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 55).AddInt(Field_WaitingCount, 1).Bytes());
    // While the task is queued, neither the relay nor the transfer server may see a connection.
    EXPECT_FALSE(WaitFor([&] { return !firewall.connects.empty() || s.transfer.connections > 0; }, 300));
    EXPECT_EQ(s.Window(), nullptr);

    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 55).AddInt(Field_WaitingCount, 0).Bytes());
    ASSERT_TRUE(s.WaitViewsEnded());
    EXPECT_TRUE(s.f->frontEnd.notedErrors.empty());
    // Exactly one connection passed through the relay to the transfer port, and the next check
    // finds just one there in all, so nothing went around the firewall.
    EXPECT_EQ(firewall.connects[quint16(s.server->Port() + 1)], 1);
    EXPECT_EQ(s.transfer.connections, 1);
    EXPECT_EQ(s.transfer.Header(), "VTXF" + BE32(55) + BE32(0) + QByteArray(4, '\0'));
    CMyViewedFile* w = s.Window();
    ASSERT_NE(w, nullptr);
    // Reader and feed are alternatives: here there is no reader thread, and the task hands the
    // bytes of its own connection to the feed.
    EXPECT_EQ(w->Reader(), nullptr);
    ASSERT_NE(w->Feed(), nullptr);
    EXPECT_TRUE(s.view.calls.contains(QStringLiteral("StartMedia")));
    EXPECT_TRUE(w->Feed()->Complete());
    // The feed counts only the data fork, so the size is that of the audio and not of the
    // flattened stream.
    EXPECT_EQ(w->Feed()->DataSize(), uint64_t(audio.size()));
    EXPECT_TRUE(ReadAll(w->TempFilePath()) == audio);
}

// The feed takes the flattened file apart whatever the pieces it comes in: the data fork alone reaches the
// file, forks before and after it are skipped, and a player reading the file sees it end with the data.
TEST(StreamFeed, WritesOnlyTheDataForkWhateverThePieces) {
    QTemporaryDir dir;
    QByteArray data(100000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 5 + i / 300);
    // The file header takes 4 + 2 + 16 + 2 = 24 bytes, and each fork has a 16-byte header before
    // its content. INFO with its four bytes ends at 44, so the data starts at 60. The MACR fork
    // follows it, so the feed must also know where to stop writing.
    const QByteArray flattened = "FILP" + QByteArray::fromHex("0001") + QByteArray(16, '\0') +
                                 QByteArray::fromHex("0003") + "INFO" + BE32(0) + BE32(0) + BE32(4) + "info" +
                                 "DATA" + BE32(0) + BE32(0) + BE32(uint32_t(data.size())) + data + "MACR" +
                                 BE32(0) + BE32(0) + BE32(6) + "rsrc!!";
    // Pieces of 3 and 7 split the headers at odd places, 16 and 24 are just the lengths of a fork
    // header and the file header, and the last size gives everything at once.
    for (const int piece : {3, 7, 16, 24, 4096, int(flattened.size())}) {
        SCOPED_TRACE(piece);
        const QString path = dir.filePath(QStringLiteral("feed%1").arg(piece));
        // The file starts out empty, so all that is found in it later came from this feed.
        Write(path, {});
        CMyStreamFeed feed(QFile::encodeName(path));
        CMyGrowingFileDevice device(path, feed);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        QByteArray read;
        QString error;
        for (qsizetype at = 0; at < flattened.size(); at += piece) {
            // The last piece may be shorter than the others, so its length is cut to what is left.
            ASSERT_TRUE(feed.Feed(flattened.constData() + at,
                                  size_t(std::min<qsizetype>(piece, flattened.size() - at)), error))
                << error.toStdString();
            // At most 3000 bytes are read for each piece: small pieces keep the reader level with
            // the feed, while pieces of 4096 leave it 1096 further behind each time. The readAll
            // after the loop takes what remains.
            read += device.read(3000);
            // The data fork ends at offset 44 + 16 + 100000. Before that the player must not see
            // an end, even if it has read all that has arrived.
            if (at + piece < 44 + 16 + data.size()) EXPECT_FALSE(device.atEnd()) << at;
        }
        read += device.readAll();
        EXPECT_TRUE(feed.Complete());
        EXPECT_EQ(feed.DataSize(), uint64_t(data.size()));
        EXPECT_TRUE(read == data);
        EXPECT_TRUE(device.atEnd());
        EXPECT_TRUE(ReadAll(path) == data);
    }
}

// What is not a flattened file with a data fork stops the feed with a reason, and a transfer that ends
// short stops it too: the player gets what there is, then the end.
TEST(StreamFeed, StopsOnWhatItCannotTakeAndOnATransferCutShort) {
    QTemporaryDir dir;
    // The header stops short of its fork count, which each case adds for itself.
    const QByteArray head = "FILP" + QByteArray::fromHex("0001") + QByteArray(16, '\0');
    const struct {
        const char* what;
        QByteArray bytes;
        const char* error; // null: taken so far, then cut short
    } cases[] = {
        {"not flattened", QByteArray("HTTP/1.1 200 OK\r\n\r\nhello world"), "did not send a flattened file"},
        {"no forks", head + QByteArray::fromHex("0000"), "no data fork"},
        {"no data fork", head + QByteArray::fromHex("0001") + "INFO" + BE32(0) + BE32(0) + BE32(2) + "ab",
         "no data fork"},
        {"cut short", head + QByteArray::fromHex("0001") + "DATA" + BE32(0) + BE32(0) + BE32(10) + "12345",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.what));
        Write(path, {});
        CMyStreamFeed feed(QFile::encodeName(path));
        CMyGrowingFileDevice device(path, feed);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        QString error;
        const bool taken = feed.Feed(c.bytes.constData(), size_t(c.bytes.size()), error);
        if (c.error) {
            // A refused stream returns false with a reason and has stopped the feed by itself,
            // with no call to Stop.
            EXPECT_FALSE(taken);
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
            EXPECT_TRUE(feed.Stopped());
        } else {
            EXPECT_TRUE(taken);
            EXPECT_FALSE(feed.Stopped());
            // The fork declares ten bytes and only five came; those five can be read, but the end
            // isn't reported yet, as more could still follow.
            EXPECT_EQ(device.readAll(), QByteArray("12345"));
            EXPECT_FALSE(device.atEnd());
            // Stands for the transfer ending early. The feed can't tell that from a pause, so it
            // has to be told.
            feed.Stop();
        }
        // Stopped and complete are different things: in none of these cases did a whole data fork
        // arrive, yet the player sees the end in all of them.
        EXPECT_FALSE(feed.Complete());
        EXPECT_TRUE(device.atEnd());
        char byte;
        EXPECT_EQ(device.read(&byte, 1), -1);
        // Later bytes change nothing once stopped.
        EXPECT_TRUE(feed.Feed("more", 4, error));
        EXPECT_EQ(device.read(&byte, 1), -1);
    }
}

TEST(View, MediaThePlayerCannotOpenIsReportedAndItsWindowGoes) {
    // Both routes must report the failure alike: the reader thread when direct, the task's own
    // connection through the firewall.
    for (const bool throughFirewall : {false, true}) {
        SCOPED_TRACE(throughFirewall ? "through a firewall" : "direct");
        ViewSession s;
        SocksRelay firewall;
        if (throughFirewall) s.App().SetFirewallAddress("127.0.0.1:" + QByteArray::number(firewall.Port()));
        s.Serve(QByteArray(1000, 'a'));
        // Has to be set before the view starts, as the pane takes its answer over when it is made.
        s.view.paneMediaOk = false;
        s.App().Files().Views().DoFileView("song.wav", kFolder, Code("WAVE"), 0, 0);
        ASSERT_TRUE(s.WaitViewsEnded());
        EXPECT_TRUE(s.view.calls.contains(QStringLiteral(
            "Message|Couldn't open song.wav because it is not a file that QuickTime understands.")));
        // The window goes once its reader has stopped.
        EXPECT_TRUE(WaitFor([&] { return s.view.calls.contains(QStringLiteral("Close")); }));
        // Closing the pane is not enough; the window must also leave the list of windows.
        EXPECT_TRUE(WaitFor([&] { return s.Window() == nullptr; }));
        // The map has one entry per destination port, so 1 means that only the transfer port was
        // reached through the relay. In the direct run it stays empty.
        EXPECT_EQ(firewall.connects.size(), size_t(throughFirewall ? 1 : 0));
    }
}

TEST(View, TypesThatCannotBeViewedAreDownloadedAndOpenedButProgramsOnlyShowTheirFolder) {
    struct SCase {
        QByteArray name;
        QByteArray content;
        bool opened; // the file itself (else its folder)
    };
    // The literals are split after \x7F because a hex escape takes in as many hex digits as
    // follow, and the E of ELF would be one. The explicit length goes with the bytes given.
    const SCase cases[] = {
        {"manual.pdf", "%PDF-1.4\n", true},
        {"install.sh", "#!/bin/sh\nrm -rf ~\n", false},
        {"game",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01",
                    7),
         false},
        {"start.desktop", "[Desktop Entry]\nExec=evil\n", false},
        {"tool.AppImage", "AI\x02", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new session for each case, so the ended tasks and the recorded calls belong to that
        // file alone.
        ViewSession s;
        s.view.player = false;
        s.Serve(c.content);
        s.App().Files().Views().DoFileView(c.name, kFolder, Code("BINA"), 0, 0);
        // These files end as ordinary downloads, so this waits for the first ended task instead of
        // for the view tasks.
        ASSERT_TRUE(s.WaitEnded());
        ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
        EXPECT_TRUE(s.view.panes.empty());
        const QString local = s.Downloaded(QString::fromLatin1(c.name));
        EXPECT_TRUE(ReadAll(local) == c.content);
        // The download is kept in either case; what differs is whether the file itself or the
        // folder around it is opened.
        EXPECT_TRUE(s.fe.calls.contains(QStringLiteral("Open|") + (c.opened ? local : s.downloads.path())))
            << s.fe.calls.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(SafeOpen, DocumentsOnly) {
    QTemporaryDir dir;
    struct SCase {
        const char* name;
        QByteArray content;
        QFile::Permissions perms;
        bool safe;
    };
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
    // The reasons differ from case to case. letter2.txt has the content of letter.txt and fails by
    // its execute bit; run.txt and x.pdf fail by how their content begins, despite harmless names;
    // b.AppImage holds plain text and fails by its name alone.
    const SCase cases[] = {
        {"letter.txt", "Dear friend", plain, true},
        {"photo.jpg", "\xFF\xD8\xFF", plain, true},
        {"letter2.txt", "Dear friend", plain | QFile::ExeOwner, false},
        {"run.txt", "#!/usr/bin/python3\n", plain, false},
        {"x.pdf",
         QByteArray("\x7F"
                    "ELF",
                    4),
         plain, false},
        {"a.desktop", "[Desktop Entry]\n", plain, false},
        {"b.AppImage", "data", plain, false},
        {"setup.exe", "MZ\x90", plain, false},
        {"c.jar", "PK\x03\x04", plain, false},
    };
    for (const SCase& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        Write(path, c.content, c.perms);
        EXPECT_EQ(IsSafeToOpenLocalFile(path), c.safe) << c.name;
    }
    EXPECT_FALSE(IsSafeToOpenLocalFile(dir.path())); // a folder is not a document
    // The link points at letter.txt, which was accepted above, so it is refused for being a link
    // and not for what it leads to.
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("letter.txt")), dir.filePath(QStringLiteral("l.txt"))));
    EXPECT_FALSE(IsSafeToOpenLocalFile(dir.filePath(QStringLiteral("l.txt"))));
}

TEST(UMime, TheFiveConversions) {
    EXPECT_EQ(UMime::ConvertExtension_Mime(".JPEG"), "image/jpeg");
    EXPECT_EQ(UMime::ConvertExtension_Mime(".xyz"), "data/unknown");
    // Only the part after the last dot counts, and its case doesn't matter; a name without a dot
    // gets the unknown type.
    EXPECT_EQ(UMime::ConvertNameExtension_Mime("My.Song.MP3"), "audio/mpeg");
    EXPECT_EQ(UMime::ConvertNameExtension_Mime("README"), "data/unknown");
    EXPECT_EQ(UMime::ConvertMime_Extension("IMAGE/X-PNG"), ".png");
    // A type without an extension of its own falls back to .dat, as application/zip falls back to
    // the code BINA below.
    EXPECT_EQ(UMime::ConvertMime_Extension("text/rtf"), ".dat");
    EXPECT_EQ(UMime::ConvertTypeCode_Mime(Code("MPG3")), "video/mpeg");
    EXPECT_EQ(UMime::ConvertTypeCode_Mime(Code(".WAV")), "audio/wav");
    EXPECT_EQ(UMime::ConvertTypeCode_Mime(Code("ZZZZ")), "data/unknown");
    // The trailing space is part of the four-character code.
    EXPECT_EQ(UMime::ConvertMime_TypeCode("video/x-msvideo"), Code("VfW "));
    EXPECT_EQ(UMime::ConvertMime_TypeCode("image/pjpeg"), Code("JPEG"));
    // Whatever follows the semicolon is left out before the type is looked up.
    EXPECT_EQ(UMime::ConvertMime_TypeCode("image/gif; charset=binary"), Code("GIFf"));
    EXPECT_EQ(UMime::ConvertMime_TypeCode("application/zip"), Code("BINA"));
    // The effective type of a view: code first, then the name's extension, else the code as received.
    ViewSession s;
    const CMyViews& v = s.Files().Views();
    // One picture type can have several codes; "GIF " is turned into GIFf, so later code has one
    // form to deal with.
    EXPECT_EQ(v.Classify("x", Code("GIF ")).effectiveType, Code("GIFf"));
    EXPECT_EQ(v.Classify("x.txt", Code("????")).kind, EMyViewKind::Text);
    // Neither the code nor the extension is known here, so the code stays as it was received.
    EXPECT_EQ(v.Classify("x.bin", Code("????")).effectiveType, Code("????"));
    EXPECT_EQ(v.Classify("x.png", 0).kind, EMyViewKind::None); // not one of the four picture types
}

TEST(StreamDescription, RoundTripsExactlyAndRefusesAnythingElse) {
    SMyStreamDescription d;
    d.host = "files.example.org";
    d.port = 5501;
    // Holds every separator of the URL form, and a %2F that must come back as those three
    // characters and not as a slash.
    d.name = "a&port=1/b=%2F c";
    d.fileSize = 123456;
    // Above 2147483647, so a signed 32-bit value on the way would spoil it.
    d.refNum = 4000000000u;
    d.tempFile = "/run/user/1000/vantrel-view-ab/VTLC&x=y.tmp";
    d.mime = "audio/wav";
    d.fileType = Code("WAVE");
    const QByteArray url = d.ToUrl();
    // The percent sign is itself escaped: %2F becomes %252F, and one decoding gives back %2F.
    EXPECT_TRUE(
        url.startsWith("vantrel://files.example.org/a%26port%3D1%2Fb%3D%252F%20c&port=5501&filesize="));
    SMyStreamDescription back;
    ASSERT_TRUE(SMyStreamDescription::FromUrl(url, back));
    EXPECT_TRUE(back == d);
    // A zero size is left out of the URL. The description parsed into still holds 123456 from the
    // first round, so parsing must reset the field when it is missing.
    d.fileSize = 0;
    ASSERT_FALSE(d.ToUrl().contains("filesize="));
    ASSERT_TRUE(SMyStreamDescription::FromUrl(d.ToUrl(), back));
    EXPECT_TRUE(back == d);
    // Each URL has one fault: a repeated port, a port above 65535, a bare '=' in a value, a broken
    // percent escape, a leading zero, another scheme, and a missing file type.
    for (const char* bad : {"vantrel://h/n&port=1&port=2&refnum=1&tempfile=t&mimetype=m&filetype=0",
                            "vantrel://h/n&port=70000&refnum=1&tempfile=t&mimetype=m&filetype=0",
                            "vantrel://h/n&port=1&refnum=1&tempfile=a=b&mimetype=m&filetype=0",
                            "vantrel://h/n&port=1&refnum=1&tempfile=%2&mimetype=m&filetype=0",
                            "vantrel://h/n&port=01&refnum=1&tempfile=t&mimetype=m&filetype=0",
                            "http://h/n&port=1&refnum=1&tempfile=t&mimetype=m&filetype=0",
                            "vantrel://h/n&port=1&refnum=1&tempfile=t&mimetype=m"})
        EXPECT_FALSE(SMyStreamDescription::FromUrl(bad, back)) << bad;
}

} // namespace
