// The test server's file area as a client meets it over 127.0.0.1: listings, the file operations with and
// without their privileges, paths that try to leave the served folder, and downloads and uploads on the
// transfer port, checked byte by byte against the flattened-file layout written out here.

#include "peer/TransferServer.h"
#include "support/PeerClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

using namespace PeerClient;

namespace {

// The unsigned 64-bit type carries into the products built from it: 3 * kGiB is 3,221,225,472,
// beyond a signed 32-bit integer, and 4 * kGiB is 4,294,967,296, one more than an unsigned 32-bit
// field can hold.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Encodes a folder path as a two-byte level count, then for each level two zero bytes, one length
// byte and the name. Path({"Public"}) is 2 + 2 + 1 + 6 = 11 bytes. Names go in unchecked, so tests
// can also build "..", slashes and the like; a name must stay within 255 bytes, because its length
// is cut to a single byte.
QByteArray Path(std::initializer_list<QByteArray> levels) {
    QByteArray p = PeerWire::U16(uint16_t(levels.size()));
    for (const QByteArray& name : levels)
        p += PeerWire::U16(0) + char(uint8_t(name.size())) + name;
    return p;
}

// Fresh bytes on every run, so a block that is lost, repeated or written at the wrong offset shows
// up when contents are compared. A test has to keep the returned array, or read the file back, to
// compare against it later.
QByteArray Random(int size) {
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->generate());
    return bytes;
}

// A listing entry as clients read it.
struct Listed {
    // The order of these members matters: Entries() fills them by position as type, creator, name
    // and size. The type and creator are four raw bytes each, and a creator may be four zero
    // bytes.
    QByteArray type, creator, name;
    uint32_t size = 0;
};

// Takes apart the file entries of a listing reply, in the order the server sent them. In an entry
// the type is at 0, the creator at 4, the size at 8, the name length at 18 and the name at 20, so
// an entry named "song.MP3" is 28 bytes long. A length that disagrees with the entry's real size
// is recorded as a test failure.
std::vector<Listed> Entries(const Reply& r) {
    std::vector<Listed> out;
    for (const QByteArray& e : r.fields.All(Field_FileNameWithInfo)) {
        EXPECT_GE(e.size(), 20);
        const int length = PeerWire::ReadU16(e.constData() + 18);
        EXPECT_EQ(e.size(), 20 + length);
        out.push_back({e.left(4), e.mid(4, 4), e.mid(20, length), PeerWire::ReadU32(e.constData() + 8)});
    }
    return out;
}

// Keeps the server's order, so comparing the result with a literal list checks the sorting as well
// as which names are present.
std::vector<QByteArray> Names(const Reply& r) {
    std::vector<QByteArray> names;
    for (const Listed& e : Entries(r))
        names.push_back(e.name);
    return names;
}

// The resume record a client sends: "RFLT", version 1, fork count 2 and a single "DATA" entry.
QByteArray ClientResumeRecord(uint32_t have) {
    // The pieces add up to 4 + 2 + 34 + 2 = 42 bytes before "DATA", which puts `have` at offset 46
    // and makes the record 58 bytes long. The upload tests read the server's own records at the
    // same offsets. `have` counts bytes of the data fork only, without any headers.
    return QByteArray("RFLT") + PeerWire::U16(1) + QByteArray(34, '\0') + PeerWire::U16(2) + "DATA" +
           PeerWire::U32(have) + QByteArray(8, '\0');
}

// A flattened file as a client uploads it: header, information fork, data fork from `offset` on.
QByteArray Flatten(const QByteArray& name, const QByteArray& data, int offset = 0) {
    // Fixed text and padding take 70 bytes, then come the two-byte name length, the name and two
    // zero bytes: 74 bytes plus the name, so 81 for "big.bin".
    const QByteArray info = QByteArray("MWIN") + "BINA" + "dosa" + QByteArray(58, '\0') +
                            PeerWire::U16(uint16_t(name.size())) + name + PeerWire::U16(0);
    // Around the data stand a 24-byte file header, two 16-byte fork headers and the information
    // fork, 130 bytes plus the name's length in all. The data fork declares only what is sent from
    // `offset` on: 70,000 bytes with an offset of 1,000 declare 69,000. `offset` must lie within
    // the data.
    return QByteArray("FILP") + PeerWire::U16(1) + QByteArray(16, '\0') + PeerWire::U16(2) + "INFO" +
           PeerWire::U32(0) + PeerWire::U32(0) + PeerWire::U32(uint32_t(info.size())) + info + "DATA" +
           PeerWire::U32(0) + PeerWire::U32(0) + PeerWire::U32(uint32_t(data.size() - offset)) +
           data.mid(offset);
}

// The 16 bytes that open a transfer connection. `ref` is the number the server gave out when it
// agreed to the transfer; `size` is 0 for downloads and the length of the flattened stream for
// uploads. Folder transfers overwrite the two bytes at offset 12 with 1.
QByteArray TransferHeader(uint32_t ref, uint32_t size) {
    return QByteArray("VTXF") + PeerWire::U32(ref) + PeerWire::U32(size) + PeerWire::U16(0) +
           PeerWire::U16(0);
}

// A downloaded stream taken apart: the information fork and the data fork.
struct Flat {
    // Becomes true only when the stream reaches past the data fork's header; until then the other
    // members keep their empty defaults.
    bool ok = false;
    QByteArray info, data;
    // The length stated in the data fork's header, kept apart from `data` because a cut stream
    // delivers fewer bytes than it declares.
    uint32_t declaredData = 0;
};

// Checks the fixed parts of a flattened stream and splits it at the length the information fork
// states. A stream cut before the end of the data header returns with `ok` false; one cut later
// returns `ok` true with as much data as arrived, which is what the resume tests build on.
Flat Unflatten(const QByteArray& s) {
    Flat f;
    // The length test has to come first: the checks after it read up to offset 27, and the
    // information fork's length is then read from offsets 36 to 39.
    if (s.size() < 40 || !s.startsWith("FILP") || PeerWire::ReadU16(s.constData() + 4) != 1 ||
        s.mid(6, 16) != QByteArray(16, '\0') || PeerWire::ReadU16(s.constData() + 22) != 2 ||
        s.mid(24, 4) != "INFO")
        return f;
    const uint32_t infoSize = PeerWire::ReadU32(s.constData() + 36);
    // Widened before adding, so a huge stated length cannot wrap around in 32 bits and pass the
    // size test below.
    const qsizetype dataHeader = 40 + qsizetype(infoSize);
    if (s.size() < dataHeader + 16 || s.mid(dataHeader, 4) != "DATA" ||
        s.mid(dataHeader + 4, 8) != QByteArray(8, '\0'))
        return f;
    f.info = s.mid(40, infoSize);
    f.declaredData = PeerWire::ReadU32(s.constData() + dataHeader + 12);
    // Takes whatever follows, without comparing it with the declared length; callers do that where
    // it matters.
    f.data = s.mid(dataHeader + 16);
    f.ok = true;
    return f;
}

// One transfer connection on the port above the server's.
class Transfer {
public:
    // The header is written as soon as the connection attempt returns, so the server can match the
    // connection to an agreed transfer before the test does anything else. The caller passes the
    // transfer port, not the port the clients log in on.
    Transfer(quint16 port, const QByteArray& header) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
        socket.write(header);
    }
    // Everything until the server closes (or `ms` pass).
    QByteArray ReadToClose(int ms = 20000) {
        // Reads before looking at the state on each pass, and once more after the wait, so bytes
        // that arrive together with the close are not lost. On a timeout it returns what has come
        // so far, and callers notice by the size or by Unflatten().
        WaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
        received += socket.readAll();
        return received;
    }
    // The next `n` bytes, waiting for them; fewer when the server closed first.
    QByteArray Take(qsizetype n, int ms = 20000) {
        // Steps through a dialogue in which messages may arrive split or run together. Whatever
        // comes beyond `n` stays in `received` for the next call, and the returned bytes are taken
        // out of it, so consecutive calls read consecutive parts of the stream.
        WaitFor(
            [&] {
                received += socket.readAll();
                return received.size() >= n || socket.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
        received += socket.readAll();
        const QByteArray out = received.left(n);
        received.remove(0, out.size());
        return out;
    }
    // Waits for the server's side to end the connection without reading anything. False means that
    // the time ran out first, which the tests treat as a failure.
    bool Closed(int ms = 20000) {
        return WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
    QTcpSocket socket;
    // Bytes read from the socket that Take() has not handed out yet.
    QByteArray received;
    bool connected = false;
};

// Fixture with an empty served folder inside a temporary one, so tests can also look at what
// appears beside the served folder. A test prepares files and changes `config`, then calls
// Start(), and only then Login() or TransferPort(), which use `server`. `server` is declared last
// and so destroyed first, before the temporary folder is removed.
class FileAreaTest : public ::testing::Test {
protected:
    // EnsureApp() runs before any socket exists. The accounts share the password "pw", which
    // Login() relies on; a test that adds its own account before Start() has to use the same one.
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath(QStringLiteral("area"));
        ASSERT_TRUE(QDir().mkpath(root));
        config.root = root;
        config.accounts.push_back(Account("admin", "pw", "Admin", "all"));
        config.accounts.push_back(Account("none", "pw", "Nobody", "none"));
        config.accounts.push_back(Account("getter", "pw", "Getter", "1,2")); // upload, download
    }

    // Builds the server from `config` as it stands now, so accounts, cut points and slots have to
    // be set before this call. Port 0 lets the system pick a free port, which keeps tests from
    // colliding. EXPECT is used because gtest's ASSERT macros work only in functions that return
    // void.
    VantrelServer& Start() {
        server = std::make_unique<VantrelServer>(config);
        EXPECT_TRUE(server->FileAreaProblem().isEmpty()) << server->FileAreaProblem().toStdString();
        EXPECT_TRUE(server->Listen(0, QHostAddress::LocalHost));
        return *server;
    }
    // Logs in with the login doubling as the display name. Only "guest" joins with an empty
    // password. Start() must have run, since the port comes from `server`, and the same login may
    // be used for several clients at once.
    std::unique_ptr<Client> Login(const QByteArray& login) {
        auto c = std::make_unique<Client>(server->Port());
        EXPECT_TRUE(c->Join(login, login == "guest" ? "" : "pw", login));
        return c;
    }

    QString At(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // Creates the folders above the file first, so "Album/Disc 1/track1.mp3" makes two folders as
    // well. An existing file is replaced. The file is closed on return, so the server sees its
    // full contents.
    void Write(const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(At(relative)).absolutePath());
        QFile file(At(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Takes a full path, unlike Write(). A file that cannot be opened gives "<missing>" instead of
    // an empty array, so it cannot be mistaken for an empty file.
    QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // `target` is a full path and need not exist, which is how a dangling link is made; `relative`
    // is the link's place in the served folder, and its parent must already be there.
    void Link(const QString& target, const QString& relative) {
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(At(relative)).constData()),
                  0);
    }
    // Leaves out the name or path field when it is empty, so an empty `path` means the root of the
    // area and an empty `name` suits requests about a folder alone. The fields in `more` follow in
    // their own order.
    static Reply Ask(Client& c, uint16_t type, const QByteArray& path, const QByteArray& name,
                     Fields more = Fields()) {
        Fields f;
        if (!name.isEmpty()) f.Add(Field_FileName, name);
        if (!path.isEmpty()) f.Add(Field_FilePath, path);
        for (const auto& item : more.items)
            f.items.push_back(item);
        return c.Request(type, f);
    }
    // Valid only after Start(). File transfers use the port directly above the one clients log in
    // on.
    quint16 TransferPort() const { return quint16(server->Port() + 1); }

    QTemporaryDir tmp;
    QString root;
    ServerConfig config;
    std::unique_ptr<VantrelServer> server;
};

// --- listings --------------------------------------------------------------------------------------

TEST_F(FileAreaTest, ListingsCarryTypesCountsAndAliasesAndHideWhatIsNotServed) {
    // The sizes differ on purpose of the checks below: for files the listing gives the byte count,
    // for folders the number of items a client may see in them.
    Write(QStringLiteral("Public/a.txt"), "aaa");
    Write(QStringLiteral("Public/b.jpg"), "bb");
    Write(QStringLiteral("song.MP3"), "12345");
    Write(QStringLiteral("notes"), "xyz");
    Write(QStringLiteral("half.bin.vpf"), "1234567");
    Write(QStringLiteral(".hidden"), "h");
    // Stored locally under a UTF-8 name, in which the accented letter takes two bytes; the listing
    // below must carry it as the single byte 8E.
    Write(QStringLiteral("Caf\u00e9.txt"), "accent");
    Write(QStringLiteral("My Drop Box/letter.txt"), "dear");
    QFile outside(tmp.filePath(QStringLiteral("outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("private");
    outside.close();
    // This link and the next lead out of the area, the third stays inside and the fourth has no
    // target. Only the third may show up in the root listing.
    Link(tmp.path(), QStringLiteral("escape"));
    Link(outside.fileName(), QStringLiteral("secret.txt"));
    Link(At(QStringLiteral("Public")), QStringLiteral("PublicAlias"));
    Link(At(QStringLiteral("nowhere")), QStringLiteral("dangling"));
    Link(outside.fileName(), QStringLiteral("Public/out.txt")); // counted nowhere, listed nowhere
    Start();
    auto admin = Login("admin");

    const Reply list = admin->Request(Tran_GetFileList, Fields()); // the root: no path at all
    ASSERT_EQ(list.error, 0u);
    // Seven of the eleven items in the root remain: the dot file, the two links leading out and
    // the dangling one are missing. The order is case-sensitive, with "PublicAlias" ahead of
    // "half.bin.vpf".
    EXPECT_EQ(Names(list), (std::vector<QByteArray>{"Caf\x8E.txt", "My Drop Box", "Public", "PublicAlias",
                                                    "half.bin.vpf", "notes", "song.MP3"}));
    // "song.MP3" sorts last, so the final entry is compared as raw bytes, including the six bytes
    // between size and name length that Entries() does not look at. The upper-case extension still
    // yields the MP3 type.
    const QByteArray song = list.fields.All(Field_FileNameWithInfo).back();
    EXPECT_EQ(song, QByteArray("MP3 MAmp") + PeerWire::U32(5) + QByteArray(6, '\0') + PeerWire::U16(8) +
                        "song.MP3");
    struct Expected {
        const char *name, *type, *creator;
        uint32_t size;
    };
    // Folders report their item count as the size: "Public" holds three items on disk but counts
    // 2, because its link to the outside file is left out. The alias carries its target's type in
    // the creator field and its target's count.
    const std::vector<Listed> entries = Entries(list);
    for (const Expected& e :
         {Expected{"Caf\x8E.txt", "TEXT", "ttxt", 6}, Expected{"My Drop Box", "fldr", "", 1},
          Expected{"Public", "fldr", "", 2}, Expected{"PublicAlias", "alis", "fldr", 2},
          Expected{"half.bin.vpf", "VTft", "VTLC", 7}, Expected{"notes", "BINA", "dosa", 3}}) {
        SCOPED_TRACE(e.name);
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const Listed& l) { return l.name == e.name; });
        ASSERT_NE(it, entries.end());
        EXPECT_EQ(it->type, QByteArray(e.type));
        // An empty creator in the table stands for four zero bytes on the wire, which a plain
        // string literal cannot express here.
        EXPECT_EQ(it->creator, *e.creator ? QByteArray(e.creator) : QByteArray(4, '\0'));
        EXPECT_EQ(it->size, e.size);
    }

    // A path may lead through an alias that stays inside the area, and it gives the same contents
    // as the real folder.
    for (const QByteArray& folder : {QByteArray("Public"), QByteArray("PublicAlias")}) {
        const Reply nested = Ask(*admin, Tran_GetFileList, Path({folder}), {});
        ASSERT_EQ(nested.error, 0u);
        const std::vector<Listed> files = Entries(nested);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].name + files[0].type + files[0].creator, QByteArray("a.txtTEXTttxt"));
        EXPECT_EQ(files[1].name + files[1].type + files[1].creator, QByteArray("b.jpgJPEGGKON"));
    }
    // The Mac Roman name finds the local UTF-8 one.
    const Reply info = Ask(*admin, Tran_GetFileInfo, {}, "Caf\x8E.txt");
    EXPECT_EQ(info.error, 0u);
    EXPECT_EQ(info.fields.GetInt(Field_FileSize), 6);
    // A missing folder must be reported as an error with its text, not as an empty listing.
    const Reply missing = Ask(*admin, Tran_GetFileList, Path({"Nope"}), {});
    EXPECT_EQ(missing.error, 1u);
    EXPECT_EQ(missing.fields.Get(Field_ErrorText), QByteArray("The folder was not found."));
}

// The same drop box is looked at by two accounts. For the one that may not see inside, the item
// count, the listing, the inner folder and questions about a single file must all keep its
// contents back, while an upload is still agreed to.
TEST_F(FileAreaTest, DropBoxesShowTheirContentsOnlyWithThePrivilege) {
    Write(QStringLiteral("Staff Drop Box/letter.txt"), "dear");
    Write(QStringLiteral("Staff Drop Box/Inner/deep.txt"), "deeper");
    config.accounts.push_back(Account("dropper", "pw", "Dropper", "1,2,25"));
    Start();
    auto admin = Login("admin");
    auto dropper = Login("dropper");
    const QByteArray box = Path({"Staff Drop Box"});

    // The drop box is the only item in the root, so entry 0 is that folder and its size is the
    // item count: 2 for admin, for "Inner" and "letter.txt", and 0 for the other account.
    EXPECT_EQ(Entries(admin->Request(Tran_GetFileList, Fields()))[0].size, 2u);
    EXPECT_EQ(Entries(dropper->Request(Tran_GetFileList, Fields()))[0].size, 0u);
    EXPECT_EQ(Names(Ask(*admin, Tran_GetFileList, box, {})),
              (std::vector<QByteArray>{"Inner", "letter.txt"}));
    // The listing succeeds and is empty, so it does not tell the client that anything is there.
    // Asking for a known name in the box is refused outright.
    const Reply hidden = Ask(*dropper, Tran_GetFileList, box, {});
    EXPECT_EQ(hidden.error, 0u);
    EXPECT_TRUE(Names(hidden).empty());
    // The rule also covers folders below a drop box, not only the box itself.
    EXPECT_TRUE(Names(Ask(*dropper, Tran_GetFileList, Path({"Staff Drop Box", "Inner"}), {})).empty());
    EXPECT_EQ(Ask(*dropper, Tran_DownloadFile, box, "letter.txt").error, 1u);
    EXPECT_EQ(Ask(*dropper, Tran_GetFileInfo, box, "letter.txt").error, 1u);
    // Dropping a file in is what a drop box is for.
    const Reply drop =
        Ask(*dropper, Tran_UploadFile, box, "new.txt", Fields().AddInt(Field_TransferSize, 100));
    EXPECT_EQ(drop.error, 0u);
    // A non-zero reference is what a client needs to open the transfer connection, so it shows
    // that the upload was really agreed to.
    EXPECT_NE(drop.fields.GetInt(Field_RefNum), 0);
}

// --- paths that try to leave -----------------------------------------------------------------------

TEST_F(FileAreaTest, PathsAndNamesThatLeadOutsideAreRefused) {
    // Sends each malformed or outward path and name through the file operations, then checks the
    // disk. The victim file has the same name that the requests use, so a path that did get out
    // would hit a real file instead of failing for lack of one.
    Write(QStringLiteral("Public/a.txt"), "aaa");
    QDir().mkpath(tmp.filePath(QStringLiteral("outside")));
    QFile outside(tmp.filePath(QStringLiteral("outside/victim.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("keep me");
    outside.close();
    Link(tmp.filePath(QStringLiteral("outside")), QStringLiteral("escape"));
    Link(outside.fileName(), QStringLiteral("victim.txt"));
    Start();
    auto admin = Login("admin");

    // One level that claims a ten-byte name while only two bytes follow.
    const QByteArray overrun = PeerWire::U16(1) + PeerWire::U16(0) + char(10) + "ab";
    // Two levels, the first with an empty name. It must be refused and not quietly shortened to
    // the valid path "Public".
    const QByteArray emptyLevel =
        PeerWire::U16(2) + PeerWire::U16(0) + char(0) + PeerWire::U16(0) + char(6) + "Public";
    // Besides plain dot levels, the list holds slashes hidden inside a single level and a link
    // that leads out of the area.
    const std::vector<QByteArray> badPaths = {Path({".."}),
                                              Path({"."}),
                                              Path({"Public", ".."}),
                                              Path({"../outside"}),
                                              Path({"escape"}),
                                              Path({"Public/../../outside"}),
                                              overrun,
                                              emptyLevel};
    // These are tried in the root. "victim.txt" looks harmless but is the link to the outside file
    // made above.
    const std::vector<QByteArray> badNames = {"..",  ".",          "../outside/victim.txt",
                                              "a/b", "victim.txt", ".hidden"};
    const uint16_t operations[] = {Tran_GetFileList, Tran_DownloadFile, Tran_GetFileInfo, Tran_DeleteFile,
                                   Tran_NewFolder,   Tran_UploadFile,   Tran_SetFileInfo};
    for (const uint16_t type : operations) {
        for (const QByteArray& path : badPaths) {
            SCOPED_TRACE(testing::Message() << type << " path " << path.toHex().constData());
            // A listing takes only a folder, so it gets no name. The comment and the new name give
            // Tran_SetFileInfo something to change; the other operations are sent the same fields.
            const Reply r =
                Ask(*admin, type, path, type == Tran_GetFileList ? QByteArray() : QByteArray("victim.txt"),
                    Fields().Add(Field_FileComment, "x").Add(Field_FileNewName, "y"));
            EXPECT_EQ(r.error, 1u);
            EXPECT_FALSE(r.fields.Get(Field_ErrorText).isEmpty());
        }
        // A listing has no file name to test, so only its paths are tried.
        if (type == Tran_GetFileList) continue;
        for (const QByteArray& name : badNames) {
            SCOPED_TRACE(testing::Message() << type << " name " << name.constData());
            const Reply r =
                Ask(*admin, type, {}, name, Fields().Add(Field_FileComment, "x").Add(Field_FileNewName, "y"));
            EXPECT_EQ(r.error, 1u);
        }
    }
    // Moving, aliasing or renaming out of the area.
    EXPECT_EQ(Ask(*admin, Tran_MoveFile, Path({"Public"}), "a.txt",
                  Fields().Add(Field_FileNewPath, Path({"escape"})))
                  .error,
              1u);
    EXPECT_EQ(
        Ask(*admin, Tran_MoveFile, Path({"Public"}), "a.txt", Fields().Add(Field_FileNewPath, Path({".."})))
            .error,
        1u);
    EXPECT_EQ(Ask(*admin, Tran_MakeFileAlias, Path({"Public"}), "a.txt",
                  Fields().Add(Field_FileNewPath, Path({"escape"})))
                  .error,
              1u);
    // Here the target is valid and only the new name tries to climb, by way of a slash.
    EXPECT_EQ(
        Ask(*admin, Tran_SetFileInfo, Path({"Public"}), "a.txt", Fields().Add(Field_FileNewName, "../a.txt"))
            .error,
        1u);

    // An error reply alone does not prove that nothing happened, so the outside file, its folder,
    // the temporary folder and the inside file are looked at directly. The second listing includes
    // hidden items, so it also shows that no comment file was started for the refused comments.
    EXPECT_EQ(Read(outside.fileName()), QByteArray("keep me"));
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("outside")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("victim.txt")});
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("area"), QStringLiteral("outside")}));
    EXPECT_EQ(Read(At(QStringLiteral("Public/a.txt"))), QByteArray("aaa"));
}

// --- operations ------------------------------------------------------------------------------------

TEST_F(FileAreaTest, EachOperationNeedsItsPrivilege) {
    // Runs a table of requests twice each: first as the account without privileges, expecting the
    // exact refusal text, then unchanged as admin, expecting success and the effect on disk. A new
    // operation needs one more row.
    Start();
    auto admin = Login("admin");
    auto nobody = Login("none");
    struct Case {
        const char* what;
        // Creates what this request works on. It runs just before the refused attempt, not when
        // the table is built.
        std::function<void()> setUp;
        uint16_t type;
        QByteArray path, name;
        Fields more;
        QByteArray refusal;
        // Checked after admin's request. The download and upload rows return true because only the
        // agreement is tested there; no transfer follows.
        std::function<bool()> done;
    };
    const auto exists = [this](const char* relative) {
        return QFileInfo::exists(At(QString::fromUtf8(relative)));
    };
    const std::vector<Case> cases = {
        {"delete a file",
         [&] { Write(QStringLiteral("gone.txt"), "x"); },
         Tran_DeleteFile,
         {},
         "gone.txt",
         {},
         "You are not allowed to delete files.",
         [&] { return !exists("gone.txt"); }},
        {"delete a folder",
         [&] { Write(QStringLiteral("Old/inner/x.txt"), "x"); },
         Tran_DeleteFile,
         {},
         "Old",
         {},
         "You are not allowed to delete folders.",
         [&] { return !exists("Old"); }},
        {"new folder",
         [] {},
         Tran_NewFolder,
         Path({"Public"}),
         "Fresh",
         {},
         "You are not allowed to create folders.",
         [&] { return QFileInfo(At(QStringLiteral("Public/Fresh"))).isDir(); }},
        {"rename a file",
         [&] { Write(QStringLiteral("old.txt"), "x"); },
         Tran_SetFileInfo,
         {},
         "old.txt",
         Fields().Add(Field_FileNewName, "new.txt"),
         "You are not allowed to rename files.",
         [&] { return !exists("old.txt") && exists("new.txt"); }},
        {"rename a folder",
         [&] { QDir().mkpath(At(QStringLiteral("Before"))); },
         Tran_SetFileInfo,
         {},
         "Before",
         Fields().Add(Field_FileNewName, "After"),
         "You are not allowed to rename folders.",
         [&] { return exists("After") && !exists("Before"); }},
        {"comment a file",
         [&] { Write(QStringLiteral("c.txt"), "x"); },
         Tran_SetFileInfo,
         {},
         "c.txt",
         Fields().Add(Field_FileComment, "nice"),
         "You are not allowed to comment files.",
         [&] { return Ask(*admin, Tran_GetFileInfo, {}, "c.txt").fields.Get(Field_FileComment) == "nice"; }},
        {"comment a folder",
         [] {},
         Tran_SetFileInfo,
         {},
         "Public",
         Fields().Add(Field_FileComment, "all yours"),
         "You are not allowed to comment folders.",
         [&] {
             // Read back through the server, since the comment is not stored in the folder itself.
             return Ask(*admin, Tran_GetFileInfo, {}, "Public").fields.Get(Field_FileComment) == "all yours";
         }},
        {"move a file",
         [&] { Write(QStringLiteral("mv.txt"), "x"); },
         Tran_MoveFile,
         {},
         "mv.txt",
         Fields().Add(Field_FileNewPath, Path({"Public"})),
         "You are not allowed to move files.",
         [&] { return exists("Public/mv.txt") && !exists("mv.txt"); }},
        {"move a folder",
         [&] { QDir().mkpath(At(QStringLiteral("Sub"))); },
         Tran_MoveFile,
         {},
         "Sub",
         Fields().Add(Field_FileNewPath, Path({"Public"})),
         "You are not allowed to move folders.",
         [&] { return QFileInfo(At(QStringLiteral("Public/Sub"))).isDir(); }},
        {"make an alias", [&] { Write(QStringLiteral("Public/b.jpg"), "jpg"); }, Tran_MakeFileAlias,
         Path({"Public"}), "b.jpg", Fields(), "You are not allowed to make aliases.",
         [&] {
             // The request names no destination, so the alias lands in the root. Comparing
             // canonical paths shows that the link resolves to the original file, whatever form
             // its target text has.
             const QFileInfo link(At(QStringLiteral("b.jpg")));
             return link.isSymLink() && link.canonicalFilePath() ==
                                            QFileInfo(At(QStringLiteral("Public/b.jpg"))).canonicalFilePath();
         }},
        {"download",
         [&] { Write(QStringLiteral("d.txt"), "x"); },
         Tran_DownloadFile,
         {},
         "d.txt",
         {},
         "You are not allowed to download files.",
         [] { return true; }},
        {"upload",
         [] {},
         Tran_UploadFile,
         {},
         "u.txt",
         Fields().AddInt(Field_TransferSize, 90),
         "You are not allowed to upload files.",
         [] { return true; }},
    };
    // Several rows use this folder as a parent or destination, so it has to exist before the first
    // of them runs.
    QDir().mkpath(At(QStringLiteral("Public")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        // The refused request must leave the prepared item alone, because admin repeats it on the
        // same item: a delete that went through despite its refusal would leave nothing to delete.
        const Reply refused = Ask(*nobody, c.type, c.path, c.name, c.more);
        EXPECT_EQ(refused.error, 1u);
        EXPECT_EQ(refused.fields.Get(Field_ErrorText), c.refusal);
        const Reply done = Ask(*admin, c.type, c.path, c.name, c.more);
        EXPECT_EQ(done.error, 0u) << done.fields.Get(Field_ErrorText).constData();
        EXPECT_TRUE(c.done());
    }
    // The alias is listed as one; comments are kept beside the served folder, not inside it.
    const std::vector<Listed> rootList = Entries(admin->Request(Tran_GetFileList, Fields()));
    const auto alias =
        std::find_if(rootList.begin(), rootList.end(), [](const Listed& l) { return l.name == "b.jpg"; });
    ASSERT_NE(alias, rootList.end());
    // For an alias the creator field holds the target's type, here that of a JPEG file.
    EXPECT_EQ(alias->type + alias->creator, QByteArray("alisJPEG"));
    EXPECT_TRUE(QDir(root)
                    .entryList(QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::AllEntries)
                    .filter(QStringLiteral("comment"))
                    .isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath(QStringLiteral(".area.comments"))));
}

TEST_F(FileAreaTest, InformationRenamesCarryCommentsAndFoldersCannotMoveIntoThemselves) {
    // Puts a comment on a file two folders down, then renames and moves the folder above it, and
    // checks that the comment is still found at the new path. The second half tries moves and
    // names that would clash.
    Write(QStringLiteral("Docs/Inner/readme.txt"), "hello world");
    Start();
    auto admin = Login("admin");
    ASSERT_EQ(Ask(*admin, Tran_SetFileInfo, Path({"Docs", "Inner"}), "readme.txt",
                  Fields().Add(Field_FileComment, "read me first"))
                  .error,
              0u);
    const Reply info = Ask(*admin, Tran_GetFileInfo, Path({"Docs", "Inner"}), "readme.txt");
    EXPECT_EQ(info.fields.Get(Field_FileName), QByteArray("readme.txt"));
    EXPECT_EQ(info.fields.Get(Field_FileType), QByteArray("TEXT"));
    EXPECT_EQ(info.fields.Get(Field_FileTypeString), QByteArray("TEXT"));
    EXPECT_EQ(info.fields.Get(Field_FileCreatorString), QByteArray("ttxt"));
    EXPECT_EQ(info.fields.GetInt(Field_FileSize), 11);
    // The date is eight bytes: the year in the first two and, in the last four, seconds that must
    // fit within a year. The bound of 367 days is one day more than a leap year has.
    const QByteArray modified = info.fields.Get(Field_FileModifyDate);
    ASSERT_EQ(modified.size(), 8);
    EXPECT_EQ(PeerWire::ReadU16(modified.constData()), QDate::currentDate().year());
    EXPECT_LT(PeerWire::ReadU32(modified.constData() + 4), 367u * 86400);

    // Renaming and moving the folder above keeps the comment with the file.
    ASSERT_EQ(Ask(*admin, Tran_SetFileInfo, {}, "Docs", Fields().Add(Field_FileNewName, "Papers")).error, 0u);
    ASSERT_EQ(Ask(*admin, Tran_NewFolder, {}, "Shelf").error, 0u);
    ASSERT_EQ(
        Ask(*admin, Tran_MoveFile, {}, "Papers", Fields().Add(Field_FileNewPath, Path({"Shelf"}))).error, 0u);
    // The path after both changes: "Docs" became "Papers" and then went into "Shelf".
    const QByteArray moved = Path({"Shelf", "Papers", "Inner"});
    EXPECT_EQ(Ask(*admin, Tran_GetFileInfo, moved, "readme.txt").fields.Get(Field_FileComment),
              QByteArray("read me first"));
    // A comment of one zero byte clears it.
    ASSERT_EQ(Ask(*admin, Tran_SetFileInfo, moved, "readme.txt",
                  Fields().Add(Field_FileComment, QByteArray(1, '\0')))
                  .error,
              0u);
    // The field must be gone altogether, not present with an empty value.
    EXPECT_FALSE(Ask(*admin, Tran_GetFileInfo, moved, "readme.txt").fields.Has(Field_FileComment));

    // "Papers" lies inside "Shelf", so carrying out this move would cut the whole branch off from
    // the root.
    const Reply intoItself =
        Ask(*admin, Tran_MoveFile, {}, "Shelf", Fields().Add(Field_FileNewPath, Path({"Shelf", "Papers"})));
    EXPECT_EQ(intoItself.fields.Get(Field_ErrorText), QByteArray("A folder cannot be moved into itself."));
    ASSERT_EQ(Ask(*admin, Tran_NewFolder, {}, "Taken").error, 0u);
    EXPECT_EQ(Ask(*admin, Tran_NewFolder, {}, "Taken").fields.Get(Field_ErrorText),
              QByteArray("An item with that name already exists."));
    EXPECT_EQ(Ask(*admin, Tran_SetFileInfo, {}, "Taken", Fields().Add(Field_FileNewName, "Shelf"))
                  .fields.Get(Field_ErrorText),
              QByteArray("An item with that name already exists."));
    // The refused move and rename must have left the tree as it was.
    EXPECT_TRUE(QFileInfo(At(QStringLiteral("Shelf/Papers/Inner/readme.txt"))).isFile());
}

// --- transfers -------------------------------------------------------------------------------------

TEST_F(FileAreaTest, DownloadIsByteIdenticalAndResumesFromThePartialSize) {
    // The first connection is cut after 200,000 bytes and the download is then finished on a
    // second one. The two data parts joined must equal the file.
    const QByteArray content = Random(3'000'000);
    Write(QStringLiteral("Public/data.bin"), content);
    // Each entry cuts one transfer connection after that many bytes of the stream, headers
    // included. With a single entry the second connection runs to its end.
    config.cutAfter = {200'000};
    Start();
    auto getter = Login("getter");

    const Reply first = Ask(*getter, Tran_DownloadFile, Path({"Public"}), "data.bin");
    ASSERT_EQ(first.error, 0u) << first.fields.Get(Field_ErrorText).constData();
    EXPECT_EQ(first.fields.GetInt(Field_FileSize), 3'000'000);
    EXPECT_FALSE(first.fields.Has(Field_WaitingCount));
    Transfer cut(TransferPort(), TransferHeader(uint32_t(first.fields.GetInt(Field_RefNum)), 0));
    const QByteArray part = cut.ReadToClose();
    ASSERT_EQ(part.size(), 200'000); // the server dropped the connection there
    const Flat flatPart = Unflatten(part);
    ASSERT_TRUE(flatPart.ok);
    EXPECT_EQ(flatPart.info.mid(4, 8), QByteArray("BINAdosa"));
    EXPECT_EQ(flatPart.declaredData, 3'000'000u);
    // The agreed size covers the whole flattened stream: a 24-byte file header, a 16-byte header
    // for each fork, the information fork and the data.
    EXPECT_EQ(first.fields.GetInt(Field_TransferSize), 24 + 16 + flatPart.info.size() + 16 + 3'000'000);
    // Fewer than 200,000 bytes, because the headers and information fork came out of the same
    // allowance. This count, not the size of the cut stream, goes into the resume record.
    const QByteArray have = flatPart.data;
    ASSERT_EQ(have, content.left(have.size()));

    const Reply resumed = Ask(*getter, Tran_DownloadFile, Path({"Public"}), "data.bin",
                              Fields().Add(Field_FileResumeData, ClientResumeRecord(uint32_t(have.size()))));
    ASSERT_EQ(resumed.error, 0u);
    // Only the data part shrinks. The headers and the information fork are sent again, so the
    // second stream has to be unflattened before its data is joined on.
    EXPECT_EQ(resumed.fields.GetInt(Field_TransferSize),
              24 + 16 + flatPart.info.size() + 16 + 3'000'000 - have.size());
    Transfer rest(TransferPort(), TransferHeader(uint32_t(resumed.fields.GetInt(Field_RefNum)), 0));
    const Flat tail = Unflatten(rest.ReadToClose());
    ASSERT_TRUE(tail.ok);
    EXPECT_EQ(tail.declaredData, uint32_t(3'000'000 - have.size()));
    EXPECT_TRUE(have + tail.data == content);

    // Resume data that does not fit the file is refused; an unknown reference gets no data.
    EXPECT_EQ(Ask(*getter, Tran_DownloadFile, Path({"Public"}), "data.bin",
                  Fields().Add(Field_FileResumeData, ClientResumeRecord(3'000'001)))
                  .fields.Get(Field_ErrorText),
              QByteArray("The partial file is larger than the file on the server."));
    Transfer stranger(TransferPort(), TransferHeader(12345, 0));
    EXPECT_TRUE(stranger.ReadToClose().isEmpty());
}

// Cuts inside the file header, inside the information fork, and twice in the data: each attempt resumes
// from what the earlier ones delivered, and the last one completes the file.
TEST_F(FileAreaTest, DownloadResumesAfterCutsAnywhereInTheStream) {
    const QByteArray content = Random(2'000'000);
    Write(QStringLiteral("data.bin"), content);
    // Five attempts follow. The first two cuts end before the data starts and yield nothing; the
    // next two bring 500,000 and 600,000 bytes less their headers; the fifth is not cut and brings
    // the rest.
    config.cutAfter = {10, 60, 500'000, 600'000};
    Start();
    auto getter = Login("getter");
    QByteArray have;
    for (size_t attempt = 0; attempt <= config.cutAfter.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        Fields resume;
        // Without any data in hand the request carries no resume record and starts from the
        // beginning, as on the second and third attempts.
        if (!have.isEmpty()) resume.Add(Field_FileResumeData, ClientResumeRecord(uint32_t(have.size())));
        const Reply agreed = Ask(*getter, Tran_DownloadFile, {}, "data.bin", resume);
        ASSERT_EQ(agreed.error, 0u);
        Transfer link(TransferPort(), TransferHeader(uint32_t(agreed.fields.GetInt(Field_RefNum)), 0));
        const QByteArray stream = link.ReadToClose();
        if (attempt < config.cutAfter.size()) {
            EXPECT_EQ(uint64_t(stream.size()), config.cutAfter[attempt]);
        } else {
            // Only the uncut attempt can deliver as many bytes as the server announced.
            EXPECT_EQ(stream.size(), agreed.fields.GetInt(Field_TransferSize));
        }
        const Flat flat = Unflatten(stream);
        if (!flat.ok) continue; // cut before the data began
        // What the server declares must shrink by exactly what the earlier attempts brought.
        EXPECT_EQ(flat.declaredData, uint32_t(content.size() - have.size()));
        have += flat.data;
    }
    EXPECT_TRUE(have == content);
}

TEST_F(FileAreaTest, UploadResumesFromWhatTheServerKept) {
    // Uploads a file, is cut off, asks the server how much it kept and sends only the remainder.
    // The account can do this because the folder counts as an upload folder, which the end of the
    // test contrasts with the root.
    const QByteArray content = Random(2'000'000);
    QDir().mkpath(At(QStringLiteral("Uploads")));
    config.cutAfter = {500'000};
    Start();
    auto getter = Login("getter");
    const QByteArray folder = Path({"Uploads"});

    const QByteArray flat = Flatten("big.bin", content);
    const Reply agreed =
        Ask(*getter, Tran_UploadFile, folder, "big.bin", Fields().AddInt(Field_TransferSize, flat.size()));
    ASSERT_EQ(agreed.error, 0u) << agreed.fields.Get(Field_ErrorText).constData();
    Transfer first(TransferPort(),
                   TransferHeader(uint32_t(agreed.fields.GetInt(Field_RefNum)), uint32_t(flat.size())));
    first.socket.write(flat);
    EXPECT_TRUE(first.Closed());
    // Unlike for downloads, the cut counts the 16-byte transfer header too. The flattening adds
    // 137 bytes for "big.bin", so 500,000 - 16 - 137 = 499,847 data bytes must be on the server's
    // disk.
    const qsizetype kept = 500'000 - 16 - (flat.size() - content.size());
    std::vector<Listed> listed = Entries(Ask(*getter, Tran_GetFileList, folder, {}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name + listed[0].type + listed[0].creator, QByteArray("big.bin.vpfVTftVTLC"));
    EXPECT_EQ(listed[0].size, uint32_t(kept));

    // A resuming upload sets the transfer option instead of giving a size. The server answers with
    // a resume record, because here it is the side that knows the offset.
    const Reply resume =
        Ask(*getter, Tran_UploadFile, folder, "big.bin", Fields().AddInt(Field_FileTransferOptions, 1));
    ASSERT_EQ(resume.error, 0u);
    const QByteArray record = resume.fields.Get(Field_FileResumeData);
    // 42 bytes of header and one 16-byte fork entry are the least that can hold the offset read
    // below.
    ASSERT_GE(record.size(), 58);
    EXPECT_EQ(record.left(6), QByteArray("RFLT") + PeerWire::U16(1));
    EXPECT_GE(PeerWire::ReadU16(record.constData() + 40), 1);
    EXPECT_EQ(record.mid(42, 4), QByteArray("DATA"));
    const uint32_t offset = PeerWire::ReadU32(record.constData() + 46);
    EXPECT_EQ(offset, uint32_t(kept));
    // The data starts at the server's offset, and the transfer header then announces the length of
    // this shorter stream, not of the whole file.
    const QByteArray rest = Flatten("big.bin", content, int(offset));
    Transfer second(TransferPort(),
                    TransferHeader(uint32_t(resume.fields.GetInt(Field_RefNum)), uint32_t(rest.size())));
    second.socket.write(rest);
    EXPECT_TRUE(second.Closed()); // the server closes once it has everything
    // The kept part and the rest must join without a gap or overlap, and the partial file must
    // disappear once the final name exists.
    EXPECT_TRUE(Read(At(QStringLiteral("Uploads/big.bin"))) == content);
    EXPECT_FALSE(QFileInfo::exists(At(QStringLiteral("Uploads/big.bin.vpf"))));

    EXPECT_EQ(Ask(*getter, Tran_UploadFile, folder, "big.bin", Fields().AddInt(Field_TransferSize, 100))
                  .fields.Get(Field_ErrorText),
              QByteArray("A file with that name already exists."));
    // A transfer that announces fewer bytes than its forks hold is not taken for a whole file.
    const QByteArray shortFlat = Flatten("short.bin", Random(5000));
    const Reply shortAgreed = Ask(*getter, Tran_UploadFile, folder, "short.bin",
                                  Fields().AddInt(Field_TransferSize, shortFlat.size()));
    ASSERT_EQ(shortAgreed.error, 0u);
    // "short.bin" flattens to 5,139 bytes, of which 139 are not data. Announcing 1,000 fewer makes
    // 4,139, so the server takes 4,000 data bytes and keeps them as a partial file under the
    // ".vpf" name.
    Transfer shortLink(TransferPort(), TransferHeader(uint32_t(shortAgreed.fields.GetInt(Field_RefNum)),
                                                      uint32_t(shortFlat.size() - 1000)));
    shortLink.socket.write(shortFlat);
    EXPECT_TRUE(shortLink.Closed());
    EXPECT_FALSE(QFileInfo::exists(At(QStringLiteral("Uploads/short.bin"))));
    EXPECT_EQ(QFileInfo(At(QStringLiteral("Uploads/short.bin.vpf"))).size(), 4000);

    // Without "Can Upload Anywhere" only upload folders and drop boxes take files.
    EXPECT_EQ(Ask(*getter, Tran_UploadFile, {}, "top.bin", Fields().AddInt(Field_TransferSize, 100))
                  .fields.Get(Field_ErrorText),
              QByteArray("You can upload only into upload folders and drop boxes."));
}

TEST_F(FileAreaTest, DownloadSlotsQueueLaterDownloadsAndTellTheirPositions) {
    // With a single slot, one download runs and three wait. The test follows their positions as
    // one is cancelled and the running one ends.
    Write(QStringLiteral("small.txt"), Random(1000));
    QFile big(At(QStringLiteral("big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(64 * 1024 * 1024)); // sparse: quick to make and to read
    big.close();
    config.downloadSlots = 1;
    Start();
    auto a = Login("getter");
    auto b = Login("getter");

    const Reply running = Ask(*a, Tran_DownloadFile, {}, "big.bin");
    ASSERT_EQ(running.error, 0u);
    // A download that starts at once has no waiting count at all.
    EXPECT_FALSE(running.fields.Has(Field_WaitingCount));
    auto first = std::make_unique<Transfer>(TransferPort(),
                                            TransferHeader(uint32_t(running.fields.GetInt(Field_RefNum)), 0));
    // The running download must stay running: this side takes no more than a little of it, so the
    // server soon waits on a full connection instead of finishing the file on a fast machine.
    first->socket.setReadBufferSize(16 * 1024);
    // Makes sure the first download is really running and holds the slot before the others ask for
    // one.
    ASSERT_TRUE(WaitFor([&] { return first->socket.bytesAvailable() > 0; }));

    const Reply second = Ask(*b, Tran_DownloadFile, {}, "small.txt");
    const Reply third = Ask(*b, Tran_DownloadFile, {}, "small.txt");
    const Reply fourth = Ask(*b, Tran_DownloadFile, {}, "small.txt");
    EXPECT_EQ(second.fields.GetInt(Field_WaitingCount), 1);
    EXPECT_EQ(third.fields.GetInt(Field_WaitingCount), 2);
    EXPECT_EQ(fourth.fields.GetInt(Field_WaitingCount), 3);
    const uint32_t refSecond = uint32_t(second.fields.GetInt(Field_RefNum));
    const uint32_t refThird = uint32_t(third.fields.GetInt(Field_RefNum));
    const uint32_t refFourth = uint32_t(fourth.fields.GetInt(Field_RefNum));

    // A client that connects at once and keeps its connection alive waits there without data.
    Transfer early(TransferPort(), TransferHeader(refSecond, 0));
    early.socket.write(QByteArray(1, '\0'));
    EXPECT_FALSE(WaitFor([&] { return early.socket.bytesAvailable() > 0; }, 300));

    // Cancelling the third moves the fourth from position 3 to 2. The second stays at 1, so the
    // first notice to arrive has to be about the fourth.
    EXPECT_EQ(b->Request(Tran_KillDownload, Fields().AddInt(Field_RefNum, refThird)).error, 0u);
    const auto moved = b->Next(Tran_DownloadInfo);
    ASSERT_TRUE(moved);
    EXPECT_EQ(uint32_t(moved->fields.GetInt(Field_RefNum)), refFourth);
    EXPECT_EQ(moved->fields.GetInt(Field_WaitingCount), 2);
    // The cancelled reference no longer gives access to any data.
    Transfer killed(TransferPort(), TransferHeader(refThird, 0));
    EXPECT_TRUE(killed.ReadToClose().isEmpty());

    first.reset(); // the running download ends: the next one starts on the connection it kept
    // Positions by reference, in the order each download was told them.
    std::map<uint32_t, std::vector<int64_t>> told;
    // Collects the notices that are there on each pass without waiting for more, until the second
    // download has one and the fourth has reached 0. Position 0 means that a download may start.
    EXPECT_TRUE(WaitFor([&] {
        while (const auto notice = b->Next(Tran_DownloadInfo, 0))
            told[uint32_t(notice->fields.GetInt(Field_RefNum))].push_back(
                notice->fields.GetInt(Field_WaitingCount));
        return told[refSecond].size() == 1 && !told[refFourth].empty() && told[refFourth].back() == 0;
    }));
    EXPECT_EQ(told[refSecond], std::vector<int64_t>{0});
    // The last one may hear of position 1 before 0 when the small download ends at once.
    EXPECT_TRUE(told[refFourth] == std::vector<int64_t>{0} ||
                told[refFourth] == (std::vector<int64_t>{1, 0}));
    // The lookups above create entries for the second and fourth download only, so a size of 2
    // shows that no notice came for any other reference, the cancelled one included.
    EXPECT_EQ(told.size(), 2u);
    // The data arrives on the connection opened while the download was still queued; the client
    // does not have to connect again.
    const Flat got = Unflatten(early.ReadToClose());
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.data, Read(At(QStringLiteral("small.txt"))));
    Transfer fourthLink(TransferPort(), TransferHeader(refFourth, 0));
    EXPECT_EQ(Unflatten(fourthLink.ReadToClose()).data.size(), 1000);
}

TEST_F(FileAreaTest, FolderDownloadWalksTheTreeAndResumesItsFiles) {
    // Plays the client side of a folder download by hand. The server names one item at a time and
    // waits for an answer: 3 asks for the next item, 1 for the whole file and 2 for the rest of it
    // after a resume record.
    const QByteArray track = Random(300'000), notes = Random(50);
    Write(QStringLiteral("Album/Disc 1/track1.mp3"), track);
    Write(QStringLiteral("Album/cover.jpg"), Random(1000));
    Write(QStringLiteral("Album/notes.txt"), notes);
    Write(QStringLiteral("Album/.hidden"), "h");
    QDir().mkpath(At(QStringLiteral("Album/Disc 1/empty")));
    Link(tmp.path(), QStringLiteral("Album/escape"));
    Start();
    auto admin = Login("admin");
    auto none = Login("none");
    EXPECT_EQ(Ask(*none, Tran_DownloadFldr, {}, "Album").fields.Get(Field_ErrorText),
              QByteArray("You are not allowed to download folders."));

    const Reply agreed = Ask(*admin, Tran_DownloadFldr, {}, "Album");
    ASSERT_EQ(agreed.error, 0u) << agreed.fields.Get(Field_ErrorText).constData();
    // The five are "Disc 1", its "empty" folder and its track, "cover.jpg" and "notes.txt". The
    // hidden file and the link leading out are not counted.
    EXPECT_EQ(agreed.fields.GetInt(Field_FolderItemCount), 5);
    // Writing 1 at offset 12 marks the connection as a folder transfer. The 3 after the header
    // already asks for the first item.
    Transfer link(
        TransferPort(),
        TransferHeader(uint32_t(agreed.fields.GetInt(Field_RefNum)), 0).replace(12, 2, PeerWire::U16(1)) +
            PeerWire::U16(3));
    // An item header holds the length of what follows, a folder flag and the path. The length
    // leaves out its own two bytes: for "Disc 1" the path takes 11 bytes, the length says 13 and
    // the header is 15 bytes long.
    const auto item = [&](bool folder, std::initializer_list<QByteArray> levels) {
        const QByteArray path = Path(levels);
        return PeerWire::U16(uint16_t(2 + path.size())) + PeerWire::U16(folder ? 1 : 0) + path;
    };
    // A file in a folder transfer is preceded by its four-byte size. It is needed because the
    // connection stays open afterwards, so the close cannot mark the file's end.
    const auto file = [&] {
        const uint32_t size = PeerWire::ReadU32(link.Take(4).constData());
        return Unflatten(link.Take(size));
    };
    const QByteArray disc = item(true, {"Disc 1"});
    EXPECT_EQ(link.Take(disc.size()), disc);
    link.socket.write(PeerWire::U16(3));
    // The walk finishes a folder's contents before going on to its neighbours, and an empty folder
    // is announced as well, so that the client can create it.
    const QByteArray empty = item(true, {"Disc 1", "empty"});
    EXPECT_EQ(link.Take(empty.size()), empty);
    link.socket.write(PeerWire::U16(3));
    const QByteArray trackItem = item(false, {"Disc 1", "track1.mp3"});
    EXPECT_EQ(link.Take(trackItem.size()), trackItem);
    const QByteArray record = ClientResumeRecord(100'000);
    // Answer 2 is followed by the record's length and the record, which claims the first 100,000
    // bytes of the track.
    link.socket.write(PeerWire::U16(2) + PeerWire::U16(uint16_t(record.size())) + record);
    const Flat rest = file();
    ASSERT_TRUE(rest.ok);
    EXPECT_EQ(rest.info.mid(4, 8), QByteArray("MP3 MAmp"));
    EXPECT_TRUE(rest.data == track.mid(100'000));
    link.socket.write(PeerWire::U16(3));
    const QByteArray cover = item(false, {"cover.jpg"});
    EXPECT_EQ(link.Take(cover.size()), cover);
    link.socket.write(PeerWire::U16(3)); // already here: skipped
    const QByteArray notesItem = item(false, {"notes.txt"});
    EXPECT_EQ(link.Take(notesItem.size()), notesItem);
    link.socket.write(PeerWire::U16(1));
    EXPECT_EQ(file().data, notes);
    EXPECT_TRUE(link.Closed()); // the last item is in: the server ends the transfer
    // Nothing may follow the last file, neither another item nor stray bytes.
    EXPECT_TRUE(link.received.isEmpty());
}

TEST_F(FileAreaTest, FolderUploadPlacesItemsAndResumesPartialFiles) {
    // Plays the uploading side of a folder transfer. The roles are turned round: the server asks
    // with 3, 1 or 2, and the test answers with items and files.
    const QByteArray a = Random(20'000), b = Random(70'000);
    // The first 1,000 bytes of `b` under the partial name are what an earlier, interrupted upload
    // would have left.
    Write(QStringLiteral("Uploads/Box/b.bin.vpf"), b.left(1000));
    Write(QStringLiteral("Uploads/Box/exists.txt"), "old");
    Start();
    auto getter = Login("getter"); // may upload files but not folders
    auto admin = Login("admin");
    EXPECT_EQ(
        Ask(*getter, Tran_UploadFldr, Path({"Uploads"}), "Box", Fields().AddInt(Field_FolderItemCount, 4))
            .fields.Get(Field_ErrorText),
        QByteArray("You are not allowed to upload folders."));
    // The size is the sum of the plain contents: 20,000 + 70,000 + 3 for "old". The four items are
    // the folder "Sub", "Sub/a.txt", "b.bin" and "exists.txt".
    const Reply agreed = Ask(*admin, Tran_UploadFldr, Path({"Uploads"}), "Box",
                             Fields()
                                 .AddInt(Field_TransferSize, 90'003)
                                 .AddInt(Field_FolderItemCount, 4)
                                 .AddInt(Field_FileTransferOptions, 1));
    ASSERT_EQ(agreed.error, 0u) << agreed.fields.Get(Field_ErrorText).constData();
    const auto item = [&](bool folder, std::initializer_list<QByteArray> levels) {
        const QByteArray path = Path(levels);
        return PeerWire::U16(uint16_t(2 + path.size())) + PeerWire::U16(folder ? 1 : 0) + path;
    };
    const auto send = [](Transfer& t, const QByteArray& flat) {
        t.socket.write(PeerWire::U32(uint32_t(flat.size())) + flat);
    };
    // No action follows the header here, since in an upload the server asks for the first item.
    Transfer link(
        TransferPort(),
        TransferHeader(uint32_t(agreed.fields.GetInt(Field_RefNum)), 0).replace(12, 2, PeerWire::U16(1)));
    EXPECT_EQ(link.Take(2), PeerWire::U16(3));
    link.socket.write(item(true, {"Sub"}));
    EXPECT_EQ(link.Take(2), PeerWire::U16(3));
    link.socket.write(item(false, {"Sub", "a.txt"}));
    EXPECT_EQ(link.Take(2), PeerWire::U16(1));
    send(link, Flatten("a.txt", a));
    EXPECT_EQ(link.Take(2), PeerWire::U16(3));
    link.socket.write(item(false, {"b.bin"}));
    EXPECT_EQ(link.Take(2), PeerWire::U16(2));
    // The inner call reads the two-byte length first, and the outer one then takes that many bytes
    // of the record.
    const QByteArray record = link.Take(PeerWire::ReadU16(link.Take(2).constData()));
    ASSERT_EQ(record.mid(42, 4), QByteArray("DATA"));
    const uint32_t have = PeerWire::ReadU32(record.constData() + 46);
    EXPECT_EQ(have, 1000u);
    // Only the 69,000 bytes after the kept part are sent.
    send(link, Flatten("b.bin", b, int(have)));
    EXPECT_EQ(link.Take(2), PeerWire::U16(3));
    link.socket.write(item(false, {"exists.txt"}));
    EXPECT_EQ(link.Take(2), PeerWire::U16(3)); // there already: not sent again
    EXPECT_TRUE(link.Closed());
    EXPECT_TRUE(Read(At(QStringLiteral("Uploads/Box/Sub/a.txt"))) == a);
    EXPECT_TRUE(Read(At(QStringLiteral("Uploads/Box/b.bin"))) == b);
    EXPECT_FALSE(QFileInfo::exists(At(QStringLiteral("Uploads/Box/b.bin.vpf"))));
    // The server must not have touched the file that was already there.
    EXPECT_EQ(Read(At(QStringLiteral("Uploads/Box/exists.txt"))), QByteArray("old"));

    // An item path that climbs out ends the transfer and leaves nothing behind.
    const Reply again =
        Ask(*admin, Tran_UploadFldr, Path({"Uploads"}), "Box", Fields().AddInt(Field_FolderItemCount, 2));
    ASSERT_EQ(again.error, 0u);
    Transfer bad(
        TransferPort(),
        TransferHeader(uint32_t(again.fields.GetInt(Field_RefNum)), 0).replace(12, 2, PeerWire::U16(1)));
    EXPECT_EQ(bad.Take(2), PeerWire::U16(3));
    // From "Uploads/Box" three steps up lead to the temporary folder itself, so a server that
    // followed them would create "climbed" beside "area", where the listing below would show it.
    bad.socket.write(item(true, {"..", "..", "..", "climbed"}));
    EXPECT_TRUE(bad.Closed());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("area")});
}

TEST_F(FileAreaTest, FilesOfTwoGigabytesAndMoreKeepUnsignedSizes) {
    // Uses sparse files, so sizes beyond 2 GiB can be tested without writing that much. The whole
    // file is only agreed on; just its last 1,000 bytes are transferred.
    QFile huge(At(QStringLiteral("huge.bin")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    const qint64 size = qint64(3 * kGiB);
    if (!huge.resize(size)) GTEST_SKIP() << "no sparse file of 3 GiB here";
    // Known bytes at the very end show later that the server read from the right place beyond 2
    // GiB; the rest of the file reads as zeros.
    ASSERT_TRUE(huge.seek(size - 4));
    huge.write("tail");
    huge.close();
    QFile tooBig(At(QStringLiteral("toobig.bin")));
    ASSERT_TRUE(tooBig.open(QIODevice::WriteOnly));
    // Exactly 4 GiB is one byte more than the largest value of a 32-bit size field, so this is the
    // smallest size that must be refused.
    ASSERT_TRUE(tooBig.resize(qint64(4 * kGiB)));
    tooBig.close();
    Start();
    auto getter = Login("getter");

    const std::vector<Listed> listed = Entries(getter->Request(Tran_GetFileList, Fields()));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].size, uint32_t(3 * kGiB));
    EXPECT_EQ(listed[1].size, 0xFFFFFFFFu); // as much as the field carries
    EXPECT_EQ(Ask(*getter, Tran_DownloadFile, {}, "toobig.bin").fields.Get(Field_ErrorText),
              QByteArray("The file is too large to be transferred (4 GB at most)."));

    const Reply whole = Ask(*getter, Tran_DownloadFile, {}, "huge.bin");
    ASSERT_EQ(whole.error, 0u);
    // The cast compares the 32 bits that were sent, so the check holds even if the value comes
    // back as a negative number. 3 GiB has the top bit set.
    EXPECT_EQ(uint32_t(whole.fields.GetInt(Field_FileSize)), uint32_t(3 * kGiB));
    EXPECT_GT(uint32_t(whole.fields.GetInt(Field_TransferSize)), uint32_t(3 * kGiB));
    const Reply end = Ask(*getter, Tran_DownloadFile, {}, "huge.bin",
                          Fields().Add(Field_FileResumeData, ClientResumeRecord(uint32_t(3 * kGiB - 1000))));
    ASSERT_EQ(end.error, 0u);
    Transfer link(TransferPort(), TransferHeader(uint32_t(end.fields.GetInt(Field_RefNum)), 0));
    const Flat flat = Unflatten(link.ReadToClose());
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.declaredData, 1000u);
    // 996 zeros and the four bytes written at the end make up the last 1,000 bytes.
    EXPECT_EQ(flat.data, QByteArray(996, '\0') + "tail");
    // 56 is the file header and both fork headers, 24 + 16 + 16.
    EXPECT_EQ(uint32_t(end.fields.GetInt(Field_TransferSize)), uint32_t(56 + flat.info.size() + 1000));
}

// One tunnelled transfer connection spoken by hand: a POST carrying the client's bytes in data chunks
// and a GET whose body brings the server's chunks back (type u32, length u32, then the bytes).
class TunnelTransfer {
public:
    // Both connections use the same identifier, which ties them into one tunnel. The POST states
    // the largest signed 32-bit length because its body is sent piece by piece and its real length
    // is not known when the header goes out.
    TunnelTransfer(quint16 port, const QByteArray& id) {
        post.connectToHost(QHostAddress::LocalHost, port);
        get.connectToHost(QHostAddress::LocalHost, port);
        connected = post.waitForConnected(5000) && get.waitForConnected(5000);
        post.write("POST /" + id + " HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\n");
        get.write("GET /" + id + " HTTP/1.0\r\n\r\n");
    }
    // Wraps the bytes as one chunk of type 1, which marks data.
    void Send(const QByteArray& bytes) {
        post.write(PeerWire::U32(1) + PeerWire::U32(uint32_t(bytes.size())) + bytes);
    }
    // The data chunks' bytes until the server ends the tunnel.
    QByteArray ReadToEnd() {
        QByteArray raw, data;
        bool ended = false;
        WaitFor(
            [&] {
                raw += get.readAll();
                // The HTTP header may arrive in several pieces, so nothing is read as a chunk
                // until its closing blank line has come. Bytes after that line already belong to
                // the first chunk and are kept.
                if (!headerDone) {
                    const qsizetype end = raw.indexOf("\r\n\r\n");
                    if (end < 0) return false;
                    raw.remove(0, end + 4);
                    headerDone = true;
                }
                // Handles as many complete chunks as have arrived. One with 5 bytes needs 13 in
                // `raw`; until they are there it stays for the next pass. Type 0 ends the tunnel,
                // type 1 is data, and chunks of other types are skipped over by their length.
                while (raw.size() >= 8) {
                    const uint32_t type = PeerWire::ReadU32(raw.constData());
                    const uint32_t length = PeerWire::ReadU32(raw.constData() + 4);
                    if (type == 0) ended = true;
                    if (type == 0 || raw.size() < 8 + qsizetype(length)) break;
                    if (type == 1) data += raw.mid(8, length);
                    raw.remove(0, 8 + length);
                }
                return ended;
            },
            20000);
        return data;
    }
    QTcpSocket post, get;
    bool connected = false;
    bool headerDone = false;
};

TEST_F(FileAreaTest, TransfersTravelThroughTheHttpTunnelOnThePortAboveIt) {
    // The clients log in and agree on transfers over the ordinary port; only the transfers
    // themselves go through the tunnel. The same contents are fetched and then sent back under
    // another name.
    const QByteArray content = Random(600'000);
    Write(QStringLiteral("Uploads/t.bin"), content);
    Start();
    ASSERT_TRUE(server->ListenTunnel(0, QHostAddress::LocalHost));
    const quint16 port = quint16(server->TunnelPort() + 1);
    auto getter = Login("getter");

    const Reply down = Ask(*getter, Tran_DownloadFile, Path({"Uploads"}), "t.bin");
    ASSERT_EQ(down.error, 0u);
    TunnelTransfer download(port, "down1");
    ASSERT_TRUE(download.connected);
    download.Send(TransferHeader(uint32_t(down.fields.GetInt(Field_RefNum)), 0));
    const Flat flat = Unflatten(download.ReadToEnd());
    ASSERT_TRUE(flat.ok);
    EXPECT_TRUE(flat.data == content);

    const QByteArray upFlat = Flatten("back.bin", content);
    const Reply up = Ask(*getter, Tran_UploadFile, Path({"Uploads"}), "back.bin",
                         Fields().AddInt(Field_TransferSize, upFlat.size()));
    ASSERT_EQ(up.error, 0u);
    TunnelTransfer upload(port, "up1");
    ASSERT_TRUE(upload.connected);
    // The transfer header goes as a chunk of its own. The flattened file is 600,138 bytes, so it
    // follows in seven chunks, the last one 138 bytes long; the server has to join them again.
    upload.Send(TransferHeader(uint32_t(up.fields.GetInt(Field_RefNum)), uint32_t(upFlat.size())));
    for (qsizetype at = 0; at < upFlat.size(); at += 100'000)
        upload.Send(upFlat.mid(at, 100'000));
    upload.ReadToEnd(); // the server ends the tunnel once it has everything
    EXPECT_TRUE(Read(At(QStringLiteral("Uploads/back.bin"))) == content);
}

// --- the program -----------------------------------------------------------------------------------

TEST(FileAreaProgramTest, ServesARootFolderAndRefusesAMissingOne) {
    // Starts the real program instead of the class, to check its options, its exit code and the
    // ports it prints.
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = QStringLiteral(VANTREL_BINARY_DIR "/tools/vantrel-testserver/vantrel-testserver");
    {
        QProcess bad;
        bad.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--root"),
                            dir.filePath(QStringLiteral("missing"))});
        ASSERT_TRUE(bad.waitForFinished(10000));
        // A missing root must end the program with an error message, not leave it running with
        // nothing to serve.
        EXPECT_NE(bad.exitCode(), 0);
        EXPECT_TRUE(bad.readAllStandardError().contains("is not a folder"));
    }
    QFile file(dir.filePath(QStringLiteral("hello.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    QProcess server;
    server.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--local"),
                           QStringLiteral("--root"), dir.path(), QStringLiteral("--download-slots"),
                           QStringLiteral("2")});
    QByteArray out;
    // Output can arrive in pieces, so it is gathered until the transfer port has been announced.
    // By then the program has printed what is read below.
    ASSERT_TRUE(WaitFor(
        [&] {
            out += server.readAllStandardOutput();
            return out.contains("transfers on");
        },
        20000))
        << out.constData();
    // The port is the rest of the first line from offset 13 on. With the line's end at offset 18,
    // for example, five digits are read.
    const quint16 port = quint16(out.mid(13, out.indexOf('\n') - 13).toUInt());
    EXPECT_TRUE(out.contains("transfers on " + QByteArray::number(port + 1)));
    {
        // The inner block closes the client's and the transfer's connections before the program is
        // stopped.
        Client c(port);
        ASSERT_TRUE(c.Join("guest", "", "Guest"));
        const Reply list = c.Request(Tran_GetFileList, Fields());
        EXPECT_EQ(Names(list), std::vector<QByteArray>{"hello.txt"});
        const Reply agreed = c.Request(Tran_DownloadFile, Fields().Add(Field_FileName, "hello.txt"));
        ASSERT_EQ(agreed.error, 0u);
        Transfer link(quint16(port + 1), TransferHeader(uint32_t(agreed.fields.GetInt(Field_RefNum)), 0));
        EXPECT_EQ(Unflatten(link.ReadToClose()).data, QByteArray("hello"));
    }
    // The program runs until it is stopped from outside. The wait lets it end before the temporary
    // folder it serves is removed.
    server.kill();
    server.waitForFinished(5000);
}

} // namespace
