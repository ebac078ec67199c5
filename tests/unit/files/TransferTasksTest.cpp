// Downloads and uploads against a scripted server and a real transfer connection on its port + 1.
#include "support/FilesTestSupport.h"

#include "base/ByteOrder.h"
#include "client/CMyTask.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "protocol/Catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <vector>

#include <sys/ioctl.h>

#include <gtest/gtest.h>

namespace {

// An encoded path of one folder: the last of the five hex bytes, 06, is the length of "Public", so
// renaming the folder means changing that byte as well.
const QByteArray kFolder = QByteArray::fromHex("0001000006") + "Public";

// A file that cannot be opened gives a null array, which compares equal to the content of an empty
// file. Tests that care about the difference check QFileInfo::exists as well.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves just this helper when it fails: the calling test is
// marked as failed but still runs on.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The i / 256 term shifts each block of 256 bytes by one, so data written at a wrong offset shows
// up: byte 0 is 0 and byte 256 is (1792 + 1) & 0xFF = 1. The pattern repeats only after 65536
// bytes. A shorter Content is also a prefix of a longer one, which the tests of partial files rely
// on.
QByteArray Content(int size) {
    QByteArray c(size, '\0');
    for (int i = 0; i < size; ++i)
        c[i] = char((i * 7 + i / 256) & 0xFF);
    return c;
}

// Serves Tran_DownloadFile with `stream` (announced in full) and reference 77.
void ServeDownload(FilesSession& s, const QByteArray& stream, uint32_t fileSize, uint32_t waiting = 0) {
    // The handler keeps its own copy of the stream but refers to the session, so it must not be
    // called once the session is gone. Setting it again replaces the earlier handler.
    s.onFileTransaction = [&s, stream, fileSize, waiting](const STestTransaction& t) {
        if (t.type != Tran_DownloadFile) return;
        FieldBytes reply;
        // The transfer size counts the whole stream with its headers, while the file size is that
        // of the data fork. For a resumed download the two describe different things: the stream
        // holds the rest, the file size still the whole file.
        reply.AddInt(Field_TransferSize, uint32_t(stream.size()))
            .AddInt(Field_FileSize, fileSize)
            .AddInt(Field_RefNum, 77);
        // Without a waiting count the field is left out of the reply altogether rather than sent
        // as 0.
        if (waiting) reply.AddInt(Field_WaitingCount, waiting);
        s.server->Reply(t, reply.Bytes());
    };
}

// Gives the first download among the application's tasks, or null when there is none. A caller
// that polls for a task has to test for null before it looks at the stage.
CMyDownloadFileTask* FindDownload(CMyApplication& app) {
    for (CMyTask* t : app.GetTasks())
        if (auto* d = dynamic_cast<CMyDownloadFileTask*>(t)) return d;
    return nullptr;
}

TEST(Download, CompletesWhenTheServerClosesRightAfterTheLastBytes) {
    FilesSession s;
    const QByteArray data = Content(300000);
    const QByteArray stream = ServerStream(data, "resource fork bytes");
    ServeDownload(s, stream, uint32_t(data.size()));
    // Writing and closing in one go lets the end of the connection reach the client while data is
    // still unread there, so the client has to drain the socket before it judges the transfer.
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    s.App().Files().DoFileDownload("My Song.mp3", kFolder, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();

    const STestTransaction* request = s.server->Last(Tran_DownloadFile);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(FieldOf(request->data, Field_FileName), "My Song.mp3");
    EXPECT_EQ(FieldOf(request->data, Field_FilePath), kFolder);
    // Null means that the field is absent: a fresh download sends no resume record at all, not one
    // that starts at 0.
    EXPECT_TRUE(FieldOf(request->data, Field_FileResumeData).isNull());
    // The 16 bytes that open a transfer connection: the tag, the reference number from the reply,
    // a size that is 0 for downloads, and four zero bytes. Uploads put the length of their stream
    // in the third place.
    EXPECT_EQ(s.transfer.Header(), "VTXF" + BE32(77) + BE32(0) + QByteArray(4, '\0'));

    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("My Song.mp3"))), data);
    EXPECT_FALSE(QFileInfo::exists(s.Downloaded(QStringLiteral("My Song.mp3.vpf"))));
    // The counter takes in everything received, headers and resource fork included, so it is
    // larger than the 300000 bytes of the file.
    EXPECT_EQ(s.App().Prefs().Counters().bytesDownloaded, uint32_t(stream.size()));
    EXPECT_EQ(s.App().GetTransferTaskCount(), 1u); // finished, removed at the next clean-up
    s.App().KillFinishedTasks();
    EXPECT_EQ(s.App().GetTransferTaskCount(), 0u);
}

TEST(Download, ResumesFromThePartialFileAfterAsking) {
    FilesSession s;
    const QByteArray data = Content(5000);
    // The partial file sits beside the final name with ".vpf" added, and its length alone gives
    // the resume point, here 1234.
    Write(s.Downloaded(QStringLiteral("big.bin.vpf")), data.left(1234));
    // The server honours the resume: its data fork holds the remaining 5000 - 1234 = 3766 bytes,
    // while the reply still announces 5000 as the file size.
    const QByteArray rest = ServerStream(data.mid(1234));
    ServeDownload(s, rest, uint32_t(data.size()));
    s.transfer.onHeader = [rest](TransferPeer& p) {
        p.Write(rest);
        p.Close();
    };
    // For box 133 the answer 1 resumes, 2 starts over and 3 cancels; the next test uses the other
    // two.
    s.fe.answers = {1};
    s.App().Files().DoFileDownload("big.bin", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_EQ(s.fe.calls.filter(QStringLiteral("Box|133|big.bin")).size(), 1);
    const STestTransaction* request = s.server->Last(Tran_DownloadFile);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(FieldOf(request->data, Field_FilePath).isNull()); // the root
    const QByteArray record = FieldOf(request->data, Field_FileResumeData);
    // The "DATA" entry starts at byte 42 of the record, and the four bytes after it, from byte 46,
    // are the resume point in big-endian order.
    EXPECT_EQ(record.mid(42, 8), "DATA" + BE32(1234));
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
    // Comparing with the whole pattern proves that the 3766 new bytes went exactly behind the
    // first 1234, with no gap and no overlap.
    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("big.bin"))), data);
}

TEST(Download, ReplacingStartsOverAndCancellingSendsNothing) {
    FilesSession s;
    // Clears tasks that finished while the session was set up, so that the empty task list checked
    // below can only mean that the cancelled download made no task.
    s.App().KillFinishedTasks();
    Write(s.Downloaded(QStringLiteral("a.txt.vpf")), "old");
    s.fe.answers = {3};
    s.App().Files().DoFileDownload("a.txt", {}, 0, false, 0);
    EXPECT_TRUE(s.App().GetTasks().empty());
    const QByteArray stream = ServerStream("new content");
    ServeDownload(s, stream, 11);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    s.fe.answers = {2};
    s.App().Files().DoFileDownload("a.txt", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("a.txt"))), "new content");
    // Counts over both calls: the one request belongs to the replacing download, so the cancelled
    // one never reached the server.
    EXPECT_EQ(s.server->Count(Tran_DownloadFile), 1);
}

TEST(Download, NeverReplacesAnExistingFileOnRename) {
    FilesSession s;
    const QString target = s.Downloaded(QStringLiteral("notes.txt"));
    Write(target, "mine");
    // With the first alternative name taken too, the search for a free one has to go on to " 3".
    // The number goes behind the whole name, extension included.
    Write(target + QStringLiteral(" 2"), "mine too");
    const QByteArray stream = ServerStream("theirs");
    ServeDownload(s, stream, 6);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    SMyDownloadOptions options;
    // A local path without replaceExisting only proposes a name. The file already there stays, and
    // the path really used is reported in localPath when the download ends.
    options.localPath = target;
    s.App().Files().DoFileDownload("notes.txt", {}, 0, false, 0, options);
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok);
    EXPECT_EQ(s.fe.ended[0].localPath, target + QStringLiteral(" 3"));
    EXPECT_EQ(ReadAll(target), "mine");
    EXPECT_EQ(ReadAll(target + QStringLiteral(" 2")), "mine too");
    EXPECT_EQ(ReadAll(target + QStringLiteral(" 3")), "theirs");
}

TEST(Download, ALostConnectionFailsAndKeepsThePartialFile) {
    FilesSession s;
    const QByteArray data = Content(100000);
    const QByteArray stream = ServerStream(data);
    ServeDownload(s, stream, uint32_t(data.size()));
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream.left(60000));
        p.Close();
    };
    s.App().Files().DoFileDownload("cut.bin", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_FALSE(s.fe.ended[0].ok);
    const QByteArray partial = ReadAll(s.Downloaded(QStringLiteral("cut.bin.vpf")));
    // What is kept must be a true beginning of the file, since a later resume continues from its
    // length.
    EXPECT_EQ(partial, data.left(partial.size()));
    // The headers come off the 60000 bytes sent, because the partial file holds data fork bytes
    // only. The difference of the two sizes is the length of those headers, as this stream has no
    // resource fork content.
    EXPECT_EQ(partial.size(), 60000 - (stream.size() - data.size()));
    EXPECT_FALSE(QFileInfo::exists(s.Downloaded(QStringLiteral("cut.bin"))));
    // The message box is looked for on the session's other front end object and waited for,
    // because it need not be there yet when the end of the transfer is reported.
    EXPECT_TRUE(WaitFor([&] { return s.f->frontEnd.calls.filter(QStringLiteral("Box|128")).size() == 1; }));
}

TEST(Download, AStreamWhoseDataForkIsShortOfItsHeaderIsNotComplete) {
    FilesSession s;
    // The transfer size covers the bytes sent, but the data fork announces more than arrives.
    QByteArray stream = ServerStream("abc");
    // The fork's length is the four bytes right before its data, which ends the stream: 3 bytes of
    // "abc" and 4 of length back from the end. It now says 10 while 3 bytes follow.
    stream.replace(stream.size() - 3 - 4, 4, BE32(10));
    // The announced file size is 10 as well, so it agrees with the fork header, and the transfer
    // size matches what is sent. The missing 7 bytes show only when the data is counted against
    // the fork's length.
    ServeDownload(s, stream, 10);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    s.App().Files().DoFileDownload("short.txt", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_FALSE(s.fe.ended[0].ok);
    EXPECT_FALSE(QFileInfo::exists(s.Downloaded(QStringLiteral("short.txt"))));
}

TEST(Download, BytesBeyondTheAnnouncedSizeAreNotWritten) {
    FilesSession s;
    const QByteArray stream = ServerStream("exact");
    ServeDownload(s, stream, 5);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        // The reply announced the size of the stream without the junk, so the client has to stop
        // at that count and still treat the transfer as a success.
        p.Write(stream + "trailing junk");
        p.Close();
    };
    s.App().Files().DoFileDownload("e.txt", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_TRUE(s.fe.ended[0].ok);
    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("e.txt"))), "exact");
}

// A server that lies about resuming: whatever the client asks for, it announces `fileSize` and sends
// `data` as the whole data fork, each transfer cut `cutShort` bytes before its end. It records the
// resume point of every request (-1: none).
void ServeLies(FilesSession& s, const QByteArray& data, uint32_t fileSize, int cutShort,
               std::vector<int>& asked) {
    const QByteArray stream = ServerStream(data);
    s.onFileTransaction = [&s, stream, fileSize, &asked](const STestTransaction& t) {
        if (t.type != Tran_DownloadFile) return;
        const QByteArray record = FieldOf(t.data, Field_FileResumeData);
        // Byte 46 is the resume point behind the "DATA" tag at byte 42. Recording -1 for a missing
        // record keeps a fresh request apart from a resume at 0.
        asked.push_back(record.isNull() ? -1 : int(GetU32BE(record.constData() + 46)));
        s.server->Reply(t, FieldBytes()
                               .AddInt(Field_TransferSize, uint32_t(stream.size()))
                               .AddInt(Field_FileSize, fileSize)
                               .AddInt(Field_RefNum, 77)
                               .Bytes());
    };
    s.transfer.onHeader = [stream, cutShort](TransferPeer& p) {
        // The reply announced the uncut stream, so with cutShort above 0 the client sees a
        // connection lost before the end; with 0 the transfer is complete.
        p.Write(stream.left(stream.size() - cutShort));
        p.Close();
    };
}

// Every file of the download folder with its content.
std::map<QString, QByteArray> Folder(const FilesSession& s) {
    // Tests compare the whole map, so a file left behind under an unexpected name, hidden or not,
    // fails them just as wrong content does.
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(s.downloads.path()).entryList(QDir::Files | QDir::Hidden))
        out[name] = ReadAll(s.Downloaded(name));
    return out;
}

TEST(Download, AResumeTheServerDoesNotHonourStartsOverOnceAndNeverCorruptsTheFile) {
    const QByteArray file = Content(5000);
    // Content(1000) equals the first 1000 bytes of the old file, so the start is overwritten to
    // tell the two apart. Five bytes replace five, and the size stays 1000 as announced.
    const QByteArray newer = Content(1000).replace(0, 5, "NEWER");
    struct Case {
        const char* what;
        QByteArray partial; // on disk before the download
        QByteArray sent;    // the data fork the server sends every time
        uint32_t fileSize;  // the size it announces
        bool ok;            // the download completes (with `sent` as the file)
        std::vector<int> asked;
    };
    const Case cases[] = {
        // The partial file is right, the server sends the whole file again from 0.
        {"whole fork again", file.left(1234), file, 5000, true, {1234, -1}},
        // The file is smaller now than the partial file: found from the reply, before any data.
        {"smaller file", file.left(3000), newer, 1000, true, {3000, -1}},
        // The data never ends at the announced size, from 0 either: nothing is taken for the file.
        {"never fits", file.left(1234), file + "more", 5000, false, {1234, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesSession s;
        Write(s.Downloaded(QStringLiteral("data.bin.vpf")), c.partial);
        std::vector<int> asked;
        ServeLies(s, c.sent, c.fileSize, 0, asked);
        SMyDownloadOptions options;
        // Asks for the resume directly, so no answer to the question about the partial file is
        // prepared here.
        options.resume = true;
        s.App().Files().DoFileDownload("data.bin", {}, 0, false, 0, options);
        ASSERT_TRUE(s.WaitEnded());
        // Two requests in every case: the resume and one fresh start. In "never fits" the fresh
        // start delivers 5004 bytes for an announced 5000, and that ends the download instead of
        // causing a third request.
        EXPECT_EQ(asked, c.asked);
        // The partial file that did not fit is kept aside, where no resume takes it up.
        std::map<QString, QByteArray> expected{{QStringLiteral("data.bin.vpf.untrusted"), c.partial}};
        // A failed case adds no other entry, so the data of the fresh attempt must not stay behind
        // either, not even as a partial file.
        if (c.ok) expected[QStringLiteral("data.bin")] = c.sent;
        EXPECT_EQ(Folder(s), expected);
        ASSERT_EQ(s.fe.ended.size(), 1u);
        EXPECT_EQ(s.fe.ended[0].ok, c.ok) << s.fe.ended[0].error.toStdString();
        if (!c.ok) EXPECT_TRUE(s.fe.ended[0].error.contains(QStringLiteral("does not fit")));
        // The user is told once that the download started over.
        const QStringList told = s.f->frontEnd.Calls(QStringLiteral("Message|Download Started Over"));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(QStringLiteral("data.bin.vpf.untrusted")));
    }
}

TEST(Download, RetriesOfATransferTheServerRestartsFromZeroDoNotGrowThePartialFile) {
    // Each transfer is cut 1000 bytes short and every resume gets the file from 0 again: the retries
    // must not append (the partial file once grew past three times the file).
    FilesSession s;
    SMyTransferSettings retrying = s.Files().Transfers().Settings();
    // Six attempts are more than the four requests expected below, so the download is seen to end
    // because of the second misfit and not because the attempts ran out.
    retrying.maxAttempts = 6;
    retrying.retryFirstDelayMs = 20;
    s.Files().Transfers().SetSettings(retrying);
    const QByteArray file = Content(5000);
    std::vector<int> asked;
    // Cut 1000 bytes before its end, each stream still delivers 4000 of the 5000 data bytes, and
    // 4000 is therefore the next resume point.
    ServeLies(s, file, 5000, 1000, asked);
    s.App().Files().DoFileDownload("data.bin", {}, 0, false, 0);
    // The waits before retries run on the session's clock.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Every poll moves the clock on by 100 ms, so waits of any length run out after enough
            // polls and the test need not know how the delay develops from its first 20 ms.
            s.f->clock.Advance(100);
            return !s.fe.ended.empty();
        },
        30000));
    EXPECT_FALSE(s.fe.ended[0].ok);
    // From 0, the resume that did not fit, from 0 once more, and the second resume that did not fit ends it.
    EXPECT_EQ(asked, (std::vector<int>{-1, 4000, -1, 4000}));
    const std::map<QString, QByteArray> left = Folder(s);
    EXPECT_FALSE(left.count(QStringLiteral("data.bin")));
    EXPECT_FALSE(left.count(QStringLiteral("data.bin.vpf")));
    for (const auto& [name, bytes] : left) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.startsWith(QStringLiteral("data.bin.vpf.untrusted")));
        EXPECT_EQ(bytes, file.left(4000));
    }
    // One file for each of the two resumes that did not fit. Both stay, so the second must get a
    // name of its own instead of overwriting the first.
    EXPECT_EQ(left.size(), 2u);
}

TEST(Download, TheFileSizeOfAFreshDownloadMustMatchItsDataFork) {
    FilesSession s;
    std::vector<int> asked;
    // The data fork has 300 bytes but the file is announced with 200. No partial file can be to
    // blame here, so one request is enough to fail, and nothing is kept on disk.
    ServeLies(s, Content(300), 200, 0, asked);
    s.App().Files().DoFileDownload("short.bin", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_FALSE(s.fe.ended[0].ok);
    EXPECT_EQ(asked, std::vector<int>{-1});
    EXPECT_TRUE(Folder(s).empty());
}

// The freedesktop trash of a private home while it lives (HOME and XDG_DATA_HOME point into it).
class PrivateTrash {
public:
    // The old values are read in the initialisers, before the body overwrites them. The
    // environment belongs to the whole process, so two of these must not overlap unless they are
    // nested.
    PrivateTrash() : fHome(qgetenv("HOME")), fData(qgetenv("XDG_DATA_HOME")) {
        qputenv("HOME", QFile::encodeName(fDir.filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fDir.filePath(QStringLiteral("data"))));
        // Only the home folder is made here. The data folder may be missing until something is
        // trashed, and Trashed then gives an empty array.
        QDir().mkpath(fDir.filePath(QStringLiteral("home")));
    }
    // The body runs before the members are destroyed, so the variables no longer point into the
    // temporary folder when it is deleted.
    ~PrivateTrash() {
        qputenv("HOME", fHome);
        // An unset variable and an empty one are different states; a null value means it was
        // unset, so it is removed again.
        if (fData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", fData);
    }
    // The trashed file of that name.
    QByteArray Trashed(const QString& name) const {
        return ReadAll(fDir.filePath(QStringLiteral("data/Trash/files/") + name));
    }

private:
    QTemporaryDir fDir;
    QByteArray fHome, fData;
};

TEST(Download, TheFileTheUserChoseToReplaceGoesToTheTrashAndOnlyThatFile) {
    struct Case {
        const char* what;
        bool agreed;       // the save dialog's user agreed to replace "notes.txt"
        bool swappedAfter; // another file took the name between the choice and the end of the download
        const char* finalName;
        const char* trashed; // what the trash holds of "notes.txt" (null: nothing)
    };
    const Case cases[] = {
        {"replace agreed", true, false, "notes.txt", "mine"},
        {"replace agreed, a new file appeared meanwhile", true, true, "notes.txt 2", nullptr},
        {"not agreed", false, false, "notes.txt 2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the session, so the session is created and destroyed while the private
        // trash is in force. Each case gets a new one, and a file trashed by an earlier case
        // cannot satisfy a later one.
        PrivateTrash trash;
        FilesSession s;
        const QString target = s.Downloaded(QStringLiteral("notes.txt"));
        Write(target, "mine");
        const QByteArray stream = ServerStream("theirs");
        ServeDownload(s, stream, 6);
        s.fe.agreeToReplace = c.agreed;
        // The path the save dialog returns; agreeToReplace says whether its user accepted
        // overwriting the file there.
        s.fe.texts = {target};
        s.App().Files().DoFileDownload("notes.txt", {}, 0, false, 0);
        ASSERT_EQ(s.fe.calls.filter(QStringLiteral("SaveAs|notes.txt")).size(), 1);
        // All 16 header bytes have arrived, so the choice has been made and the transfer is open
        // but has no data yet. The swap below thus falls between the choice and the end of the
        // download.
        ASSERT_TRUE(WaitFor([&] { return s.transfer.Header().size() == 16; }));
        if (c.swappedAfter) {
            // Made before the chosen file goes, so it cannot take over its inode number.
            Write(target + QStringLiteral(".new"), "newer");
            // The rename takes over the name in one step: the path is the same, but it now leads
            // to a different file from the one the user agreed to lose. A check by name alone
            // would trash "newer".
            ASSERT_EQ(::rename(QFile::encodeName(target + QStringLiteral(".new")).constData(),
                               QFile::encodeName(target).constData()),
                      0);
        }
        s.transfer.Write(stream);
        s.transfer.Close();
        ASSERT_TRUE(s.WaitEnded());
        ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
        EXPECT_EQ(s.fe.ended[0].localPath, s.Downloaded(QString::fromLatin1(c.finalName)));
        EXPECT_EQ(ReadAll(s.Downloaded(QString::fromLatin1(c.finalName))), "theirs");
        // When the download had to take another name, the file that holds the original one must be
        // untouched.
        if (QLatin1String(c.finalName) != QLatin1String("notes.txt"))
            EXPECT_EQ(ReadAll(target), c.swappedAfter ? "newer" : "mine");
        // An absent trash file reads as an empty array, which is what a null expectation is turned
        // into.
        EXPECT_EQ(trash.Trashed(QStringLiteral("notes.txt")),
                  c.trashed ? QByteArray(c.trashed) : QByteArray());
    }
}

TEST(Download, ReplaceFromTheCallerReplacesTheFileAtTheLocalPath) {
    // What `get --replace NAME LOCAL` and a drop on a folder holding that name ask for.
    PrivateTrash trash;
    FilesSession s;
    const QString target = s.Downloaded(QStringLiteral("song.mp3"));
    Write(target, "old song");
    const QByteArray stream = ServerStream("new song");
    ServeDownload(s, stream, 8);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    SMyDownloadOptions options;
    options.localPath = target;
    // This flag is the only difference in the options from the test that ends up with a numbered
    // name: there the existing file stays, here it goes to the trash and the name is reused.
    options.replaceExisting = true;
    s.App().Files().DoFileDownload("song.mp3", {}, 0, false, 0, options);
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
    EXPECT_EQ(ReadAll(target), "new song");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(" 2")));
    EXPECT_EQ(trash.Trashed(QStringLiteral("song.mp3")), "old song");
}

TEST(Download, AConnectionThatCannotBeMadeFailsWithAMessage) {
    FilesSession s;
    // Closing the listener leaves the request itself working: the reply still carries a reference
    // number, and the failure comes when the client tries to connect with it.
    s.transfer.server.close();
    ServeDownload(s, ServerStream("x"), 1);
    s.App().Files().DoFileDownload("x", {}, 0, false, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_FALSE(s.fe.ended[0].ok);
    EXPECT_FALSE(s.fe.ended[0].error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(s.Downloaded(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(s.Downloaded(QStringLiteral("x.vpf")))); // empty partial files go
}

TEST(Download, WaitsInTheServerQueueWithoutAConnectionUntilPositionZero) {
    // With 185 a queued download holds no transfer connection until its turn comes; the next test
    // passes 184 and gets one at once.
    FilesSession s(185);
    const QByteArray stream = ServerStream("queued data");
    ServeDownload(s, stream, 11, 3);
    s.transfer.onHeader = [stream](TransferPeer& p) {
        p.Write(stream);
        p.Close();
    };
    s.App().Files().DoFileDownload("q.txt", {}, 0, false, 0);
    ASSERT_TRUE(WaitFor([&] {
        CMyDownloadFileTask* d = FindDownload(s.App());
        // Stage 10 is the wait in the server's queue. The null test comes first because the task
        // may not be found yet when polling starts.
        return d && d->fStage == 10;
    }));
    CMyDownloadFileTask* task = FindDownload(s.App());
    EXPECT_EQ(task->QueuePosition(), 3u);
    EXPECT_FALSE(task->HasTransport());
    ASSERT_FALSE(s.fe.progress.empty());
    EXPECT_EQ(s.fe.progress.back().text,
              QStringLiteral(
                  "All downloads slots are full. “q.txt” is number 3 in the server queue. Please wait..."));
    // Reference 76 belongs to no transfer here. If the client ignored the number, this position 0
    // would start the download; as messages arrive in order, it has been handled by the time
    // position 1 is seen below.
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 76).AddInt(Field_WaitingCount, 0).Bytes());
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 77).AddInt(Field_WaitingCount, 1).Bytes());
    // The last use of the task pointer. Position 0 lets the download run to its end, after which
    // the task may be removed.
    ASSERT_TRUE(WaitFor([&] { return task->QueuePosition() == 1; }));
    EXPECT_EQ(s.transfer.connections, 0);
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 77).AddInt(Field_WaitingCount, 0).Bytes());
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_TRUE(s.fe.ended[0].ok);
    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("q.txt"))), "queued data");
}

TEST(Download, OlderServersConnectAtOnceAndKeepTheIdleConnectionAlive) {
    FilesSession s(184);
    const QByteArray stream = ServerStream("late data");
    ServeDownload(s, stream, 9, 3);
    s.App().Files().DoFileDownload("idle.txt", {}, 0, false, 0);
    // Just the header has been sent. No onHeader is set, so the server stays silent and the
    // connection idles.
    ASSERT_TRUE(WaitFor([&] { return s.transfer.received.size() == 16; }));
    // The disconnect confirmation counts the transfer.
    bool wait = false;
    // Answers the disconnect question with a refusal, so the session goes on. The box must count a
    // transfer that is still waiting for its turn.
    s.f->frontEnd.answers = {2};
    EXPECT_FALSE(s.App().ConfirmDisconnect(wait));
    EXPECT_EQ(s.f->frontEnd.calls.filter(QStringLiteral("with 1 transfer task in progress")).size(), 1);

    // One idle interval brings one zero byte: 16 + 1 = 17 received.
    s.f->clock.Advance(180000);
    ASSERT_TRUE(WaitFor([&] { return s.transfer.received.size() == 17; }));
    EXPECT_EQ(s.transfer.received.at(16), '\0');
    s.server->Send(Tran_DownloadInfo,
                   FieldBytes().AddInt(Field_RefNum, 77).AddInt(Field_WaitingCount, 0).Bytes());
    // The clock may move on only after the client has handled position 0; otherwise the keep-alive
    // could still be running and send another byte.
    ASSERT_TRUE(
        WaitFor([&] { return s.fe.progress.size() >= 2 && s.fe.progress.back().queuePosition == 0; }));
    // Twice the interval that produced a byte before, so a keep-alive still active would show up
    // in the count below.
    s.f->clock.Advance(360000);
    s.transfer.Write(stream);
    s.transfer.Close();
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_TRUE(s.fe.ended[0].ok);
    EXPECT_EQ(s.transfer.received.size(), 17); // no keep-alive once the queue let us through
    EXPECT_EQ(ReadAll(s.Downloaded(QStringLiteral("idle.txt"))), "late data");
}

TEST(Download, CancellingWhileQueuedAtTheServerSendsTheKill) {
    FilesSession s(185);
    ServeDownload(s, ServerStream("x"), 1, 2);
    s.App().Files().DoFileDownload("k.txt", {}, 0, false, 0);
    ASSERT_TRUE(WaitFor([&] {
        CMyDownloadFileTask* d = FindDownload(s.App());
        return d && d->fStage == 10;
    }));
    // Deleting the task is the cancellation itself: it tells the server to drop the queue place
    // and reports the transfer as ended without success.
    delete FindDownload(s.App()); // the Kill Task button
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_KillDownload) == 1; }));
    // 77 is 4D in hex. The client sends it in two bytes here, while the transfer header uses four.
    EXPECT_EQ(FieldOf(s.server->Last(Tran_KillDownload)->data, Field_RefNum), QByteArray::fromHex("004D"));
    ASSERT_EQ(s.fe.ended.size(), 1u);
    EXPECT_FALSE(s.fe.ended[0].ok);
}

TEST(Download, TheSpeedTextWaitsForMoreThan1024BytesAndASecond) {
    FilesSession s;
    // Ties the seconds used for the speed to the test's clock. The + 1 moves every reading alike,
    // so it does not change the time between two of them.
    s.Files().SetSecondsClock([&s] { return uint64_t(s.f->clock.Now() / 1000 + 1); });
    const QByteArray stream = ServerStream(Content(3000)); // 3060 bytes with the headers
    ServeDownload(s, stream, 3000);
    s.App().Files().DoFileDownload("s", {}, 0, false, 0);
    ASSERT_TRUE(WaitFor([&] { return s.transfer.received.size() == 16; }));
    // Sends the bytes from one position up to another and waits until progress reports exactly
    // that total. The count of reports is taken before writing so that an older report cannot end
    // the wait, and the total is checked because the bytes may arrive in pieces.
    auto feed = [&](int from, int to) {
        const size_t before = s.fe.progress.size();
        s.transfer.Write(stream.mid(from, to - from));
        return WaitFor(
            [&] { return s.fe.progress.size() > before && s.fe.progress.back().done == uint64_t(to); });
    };
    ASSERT_TRUE(feed(0, 1000)); // no time has passed
    EXPECT_TRUE(s.fe.progress.back().text.isEmpty());
    s.f->clock.Advance(5000);
    ASSERT_TRUE(feed(1000, 1010)); // five seconds, but not more than 1024 bytes
    EXPECT_TRUE(s.fe.progress.back().text.isEmpty());
    s.f->clock.Advance(1000);
    ASSERT_TRUE(feed(1010, 1110));
    // 1110 bytes in 5 + 1 seconds make 185 a second. The remaining 3060 - 1110 = 1950 bytes need
    // 10.5 seconds, shown as 0:10, and the sizes are cut down to whole units too: 2.99K reads 2K.
    EXPECT_EQ(s.fe.progress.back().text, QStringLiteral("Downloading “s” (185/sec 1K/2K 0:10)"));
    EXPECT_EQ(s.fe.progress.back().bytesPerSec, 185u);
    s.transfer.Write(stream.mid(1110));
    s.transfer.Close();
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_TRUE(s.fe.ended[0].ok);
}

TEST(Download, QueuedTransfersRunOneAfterAnother) {
    FilesSession s;
    const QByteArray stream = ServerStream("one");
    ServeDownload(s, stream, 3);
    std::vector<int> requestsAtHeader;
    s.transfer.onHeader = [&](TransferPeer& p) {
        // The number of requests at the moment each connection opens is what shows the order: had
        // both been asked for at once, the first entry could already be 2.
        requestsAtHeader.push_back(s.server->Count(Tran_DownloadFile));
        p.Write(stream);
        p.Close();
    };
    s.App().Files().DoFileDownload("first", {}, 0, false, FileMod::kQueue);
    s.App().Files().DoFileDownload("second", {}, 0, false, FileMod::kQueue);
    ASSERT_TRUE(s.WaitEnded(2));
    // The second asked only once the first had finished.
    EXPECT_EQ(requestsAtHeader, (std::vector<int>{1, 2}));
    EXPECT_TRUE(s.fe.ended[0].ok && s.fe.ended[1].ok);
}

// --- uploads ----------------------------------------------------------------------------------------------

QByteArray UploadPrefix(const QByteArray& name, uint32_t dataSize, const char* type, const char* creator) {
    // 12 bytes of tags, 58 zeros, 2 for the name's length and 2 behind the name make 74. For
    // "up.txt" the info is 80 bytes long.
    const uint32_t infoSize = 74 + uint32_t(name.size());
    QByteArray p = "FILP" + QByteArray::fromHex("0001") + QByteArray(16, '\0') + QByteArray::fromHex("0002");
    p += "INFO" + BE32(0) + BE32(0) + BE32(infoSize);
    p += "MWIN" + QByteArray(type, 4) + QByteArray(creator, 4) + QByteArray(58, '\0');
    p += char(0);
    // Together with the zero before it this is a two-byte length, which holds for names of up to
    // 255 bytes.
    p += char(name.size());
    p += name + QByteArray(2, '\0');
    return p + "DATA" + BE32(0) + BE32(0) + BE32(dataSize);
}

TEST(Upload, SendsTheFlattenedFileAndFinishesWhenTheServerCloses) {
    FilesSession s;
    const QByteArray data = Content(700000);
    const QString local = s.Downloaded(QStringLiteral("up.txt"));
    Write(local, data);
    const QByteArray expected = UploadPrefix("up.txt", uint32_t(data.size()), "TEXT", "ttxt") + data;
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type == Tran_UploadFile) s.server->Reply(t, FieldBytes().AddInt(Field_RefNum, 9).Bytes());
    };
    // The server hangs up after exactly the header and the stream, 16 + 700136 bytes. The close is
    // what confirms an upload, so a wrong count here would leave the client waiting or cut it off.
    s.transfer.closeAfter = 16 + expected.size();
    s.Files().DoFileUpload(kFolder, local, 0, 0);
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
    const STestTransaction* request = s.server->Last(Tran_UploadFile);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(FieldOf(request->data, Field_FileName), "up.txt");
    EXPECT_EQ(FieldOf(request->data, Field_TransferSize), BE32(uint32_t(expected.size())));
    EXPECT_EQ(s.transfer.Header(), "VTXF" + BE32(9) + BE32(uint32_t(expected.size())) + QByteArray(4, '\0'));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 700000 bytes twice.
    EXPECT_TRUE(s.transfer.received.mid(16) == expected);
}

TEST(Upload, ResumesWhereTheServersRecordSays) {
    FilesSession s;
    const QByteArray data = Content(9000);
    const QString local = s.Downloaded(QStringLiteral("r.bin"));
    Write(local, data);
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type != Tran_UploadFile) return;
        s.server->Reply(
            t, FieldBytes()
                   .AddInt(Field_RefNum, 4)
                   .Add(Field_FileResumeData, QByteArray::fromHex("52464c54") + QByteArray::fromHex("0001") +
                                                  QByteArray(34, '\0') + QByteArray::fromHex("0001") +
                                                  "DATA" + BE32(5000) + QByteArray(8, '\0'))
                   .Bytes());
    };
    // The fork is announced with the 4000 bytes still to come, not with the file's 9000, and the
    // data starts at byte 5000.
    const QByteArray expected = UploadPrefix("r.bin", 4000, "BINA", "dosa") + data.mid(5000);
    s.transfer.closeAfter = 16 + expected.size();
    // The last argument 1 asks for a resume outright. The request then carries the option 0001 and
    // no transfer size, since the client learns only from the reply how much is left to send.
    s.Files().DoFileUpload({}, local, 0, 1);
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
    const STestTransaction* request = s.server->Last(Tran_UploadFile);
    EXPECT_EQ(FieldOf(request->data, Field_FileTransferOptions), QByteArray::fromHex("0001"));
    EXPECT_TRUE(FieldOf(request->data, Field_TransferSize).isNull());
    EXPECT_EQ(s.transfer.Header().mid(8, 4), BE32(uint32_t(expected.size())));
    EXPECT_TRUE(s.transfer.received.mid(16) == expected);
}

TEST(Upload, APartialUploadInTheFolderIsFoundByListingItFirst) {
    FilesSession s;
    const QString local = s.Downloaded(QStringLiteral("song.mp3"));
    Write(local, Content(100));
    // One listing entry, a partial file of 40 bytes. The two bytes before the name are its length,
    // 000C for the 12 characters of "song.mp3.vpf".
    const QByteArray partial = QByteArray("VTftVTLC") + BE32(40) + QByteArray(6, '\0') +
                               QByteArray::fromHex("000C") + "song.mp3.vpf";
    s.onFileTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_GetFileList)
            s.server->Reply(t, FieldBytes().Add(Field_FileNameWithInfo, partial).Bytes());
        if (t.type == Tran_UploadFile) s.server->Reply(t, {}, 1); // the request is what this test looks at
    };
    s.fe.answers = {2};
    // With -1 the caller has not decided about resuming, so the client must know the folder first:
    // it asks for the listing, finds the partial file and then shows box 134. There 2 cancels and
    // 1 resumes.
    s.Files().DoFileUpload(kFolder, local, 0, -1);
    ASSERT_TRUE(WaitFor([&] { return !s.fe.calls.filter(QStringLiteral("Box|134|song.mp3")).isEmpty(); }));
    EXPECT_EQ(s.server->Count(Tran_UploadFile), 0); // cancelled

    s.fe.answers = {1};
    s.Files().DoFileUpload(kFolder, local, 0, -1); // listed now: asks at once
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_UploadFile) == 1; }));
    EXPECT_EQ(FieldOf(s.server->Last(Tran_UploadFile)->data, Field_FileTransferOptions),
              QByteArray::fromHex("0001"));
    // Still one after two uploads: the second found the partial file in the listing that was
    // already fetched.
    EXPECT_EQ(s.server->Count(Tran_GetFileList), 1);
}

TEST(Upload, AServerThatClosesEarlyFailsTheUpload) {
    FilesSession s;
    const QString local = s.Downloaded(QStringLiteral("e.bin"));
    Write(local, Content(3000000));
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type == Tran_UploadFile) s.server->Reply(t, FieldBytes().AddInt(Field_RefNum, 2).Bytes());
    };
    // The connection is aborted as soon as the header is in, so the 3000000 bytes cannot have been
    // taken and the end of the connection must not pass for a confirmation.
    s.transfer.onHeader = [](TransferPeer& p) { p.Abort(); };
    s.Files().DoFileUpload({}, local, 0, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_FALSE(s.fe.ended[0].ok);
}

TEST(Upload, AServerThatHangsUpWithTheDataUnreadFailsTheUpload) {
    // The whole file fits in the system's socket buffers, so the client's own queue is empty before the
    // server hangs up with all of it unread: only the reset tells that the upload did not arrive.
    FilesSession s;
    const QString local = s.Downloaded(QStringLiteral("cut.bin"));
    const QByteArray data = Content(100000);
    Write(local, data);
    // Everything the client will send: 16 for the header, 130 + 7 for the prefix and 100000 of
    // data, 100153 bytes.
    const qsizetype whole =
        16 + UploadPrefix("cut.bin", uint32_t(data.size()), "BINA", "dosa").size() + data.size();
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type == Tran_UploadFile) s.server->Reply(t, FieldBytes().AddInt(Field_RefNum, 3).Bytes());
    };
    QTimer poll;
    // The test server reads just the header and leaves the rest in the system's buffer. Hanging up
    // on unread data is what makes TCP send a reset instead of an orderly close.
    s.transfer.readLimit = 16;
    s.transfer.onHeader = [&](TransferPeer& p) {
        // Hang up once everything sits unread in the system's buffer.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&p, whole, &poll] {
            int waiting = 0;
            ::ioctl(int(p.socket->socketDescriptor()), FIONREAD, &waiting);
            // Adds up what was read, what Qt has buffered and what the system still holds, so a
            // byte counts wherever it waits. Hanging up below that total would test an interrupted
            // upload instead.
            if (p.received.size() + p.socket->bytesAvailable() + waiting < whole) return;
            // Stopped before the abort so that no further tick touches the closed socket. The
            // stopped timer also proves at the end that this branch was reached.
            poll.stop();
            p.Abort();
        });
        poll.start(5);
    };
    s.Files().DoFileUpload({}, local, 0, 0);
    ASSERT_TRUE(s.WaitEnded());
    // A timer still running would mean that the upload ended for some other reason, and the
    // failure checked next would then say nothing about the reset.
    EXPECT_FALSE(poll.isActive()) << "the server never held the whole upload";
    EXPECT_FALSE(s.fe.ended[0].ok);
}

} // namespace
