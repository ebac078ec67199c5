// The tracker protocol, the server tree and its search filter, the tracker list in the preferences and
// the listing task against the test peer's tracker.

#include "servers/CMyTracker.h"
#include "servers/TrackerProtocol.h"
#include "servers/TrackerTasks.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "client/Prefs.h"
#include "peer/TrackerServer.h"
#include "support/SessionTestSupport.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// The last byte of the address is the one part of it that differs between servers, so it must be
// distinct wherever a test tells servers apart by address.
SMyTrackedServer Server(uint8_t last, uint16_t port, uint16_t users, const QByteArray& name,
                        const QByteArray& description) {
    SMyTrackedServer s;
    s.ip = {10, 0, 0, last};
    s.port = port;
    s.users = users;
    s.name = name;
    s.description = description;
    return s;
}

// The five are chosen for the filter "music -jazz": Music Box and MUSIC Shack pass, Jazz Hall has
// the wanted word but also the avoided one, and Retro Games and Quiet lack "music". They also
// cover a server without users, one without a description, and ports equal to and different from
// 5500, which changes the address text.
std::vector<SMyTrackedServer> FiveServers() {
    return {Server(1, 5500, 5, "Music Box", "all the music"),
            Server(2, 5501, 7, "Jazz Hall", "music and jazz"), Server(3, 5500, 0, "Retro Games", "old games"),
            Server(4, 6000, 12, "MUSIC Shack", ""), Server(5, 5500, 1, "Quiet", "nothing to see")};
}

// Feeds `bytes` in pieces of `step` and collects what the reader gives.
std::vector<SMyTrackedServer> ReadAll(const QByteArray& bytes, int step,
                                      CMyTrackerReplyReader** keep = nullptr) {
    // The callback below fills this local by reference, so a reader handed out through `keep` may
    // be asked for its counts after the return but must not be fed again.
    std::vector<SMyTrackedServer> got;
    // Static so that the pointer given through `keep` stays valid after the return. The next call
    // replaces the reader, which ends the life of the one handed out before.
    static std::unique_ptr<CMyTrackerReplyReader> reader;
    reader = std::make_unique<CMyTrackerReplyReader>([&](const SMyTrackedServer& s) { got.push_back(s); });
    // The last piece is shortened to what is left: 14 bytes in steps of 3 give four pieces of 3
    // and one of 2. Empty input feeds nothing at all.
    for (qsizetype at = 0; at < bytes.size(); at += step)
        reader->Feed(reinterpret_cast<const uint8_t*>(bytes.constData() + at),
                     size_t(std::min<qsizetype>(step, bytes.size() - at)));
    if (keep) *keep = reader.get();
    return got;
}

TEST(TrackerProtocol, RequestAndRecordBytes) {
    // The length is given because the literal holds a zero byte; without it QByteArray would stop
    // there and keep just the four letters.
    EXPECT_EQ(UTrackerProtocol::Request(), QByteArray("VTRK\x00\x01", 6));
    // Address, port, users, two bytes not read, then the name and the description with their lengths.
    EXPECT_EQ(UTrackerProtocol::Record(Server(1, 5501, 7, "Ab", "xyz")).toHex(),
              QByteArray("0a000001157d00070000") + "024162" + "0378797a");
}

// The test tracker writes its bytes with its own code; each piece against the listing's layout, byte for
// byte: greeting, batch header (type, payload length), server-list payload (total, two unused bytes,
// records) and record (address, port, users, two unused bytes, name and description with one-byte lengths).
TEST(TrackerProtocol, TestTrackerBytesFollowTheListingLayout) {
    // The 258 users are 0x0102, two different non-zero bytes, so a swapped byte order shows. The
    // record takes 13 bytes with its one-letter name and empty description, which with the 4 bytes
    // before it makes the payload length 0x11, or 17.
    TrackerConfig one;
    one.servers = {Server(9, 5500, 258, "N", "")};
    TrackerConfig none;
    TrackerConfig unknownFirst;
    // This puts a batch of type 2 with seven filler bytes before the list, which a reader has to
    // step over by its length.
    unknownFirst.unknownBatch = true;
    TrackerConfig twoBatches;
    twoBatches.servers = {Server(1, 1, 1, "a", "b"), Server(2, 2, 2, "c", "d")};
    // Two servers at one per batch give two batches, and both repeat the total of the whole
    // listing, 2, rather than the one record they carry.
    twoBatches.recordsPerBatch = 1;
    TrackerConfig bigEmpty;
    // A payload size of 6 gives a batch of type 2 with filler bytes, while the default
    // configuration gives a server list of type 1 that announces 1000 servers (03 e8) and carries
    // none. The listing limits are tested with both kinds.
    bigEmpty.emptyBatchPayload = 6;
    // Both texts are longer than a one-byte length can tell, so the record must hold 255 bytes of
    // each. The 256 is the telling case: keeping the low byte of that length would write 0.
    const SMyTrackedServer longName = Server(4, 80, 0, QByteArray(300, 'n'), QByteArray(256, 'd'));
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray hex;
    } cases[] = {
        {"greeting", TrackerServer::Greeting(), "56 54 52 4b 00 01"},
        {"record", TrackerServer::Record(Server(1, 5501, 7, "Ab", "xyz")),
         "0a 00 00 01 15 7d 00 07 00 00 02 41 62 03 78 79 7a"},
        {"record with long texts", TrackerServer::Record(longName),
         "0a 00 00 04 00 50 00 00 00 00 ff" + QByteArray(255, 'n').toHex() + "ff" +
             QByteArray(255, 'd').toHex()},
        {"batch", TrackerServer::Batch(7, "xyz"), "00 07 00 03 78 79 7a"},
        {"reply with one server", TrackerServer::Reply(one),
         "56 54 52 4b 00 01  00 01 00 11  00 01 00 00  0a 00 00 09 15 7c 01 02 00 00 01 4e 00"},
        {"reply with no server", TrackerServer::Reply(none), "56 54 52 4b 00 01  00 01 00 04  00 00 00 00"},
        {"reply with an unknown batch first", TrackerServer::Reply(unknownFirst),
         "56 54 52 4b 00 01  00 02 00 07 78 78 78 78 78 78 78  00 01 00 04 00 00 00 00"},
        {"reply in two batches", TrackerServer::Reply(twoBatches),
         "56 54 52 4b 00 01"
         "  00 01 00 12  00 02 00 00  0a 00 00 01 00 01 00 01 00 00 01 61 01 62"
         "  00 01 00 12  00 02 00 00  0a 00 00 02 00 02 00 02 00 00 01 63 01 64"},
        {"hostile empty batch", TrackerServer::EmptyBatch(none), "00 01 00 04 03 e8 00 00"},
        {"hostile unknown batch", TrackerServer::EmptyBatch(bigEmpty), "00 02 00 06 65 65 65 65 65 65"},
    };
    // The spaces in the expected text are there for reading. The replacement works on a copy,
    // since replace changes the array it is called on.
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes.toHex(), QByteArray(c.hex).replace(' ', "")) << c.what;
}

TEST(TrackerProtocol, BatchesArriveInAnyPiecesAndBadRecordsEndTheirBatch) {
    TrackerConfig config;
    config.servers = FiveServers();
    // Five servers at two per batch make batches of 2, 2 and 1. With the unknown batch in front
    // that is the count of 4 checked below.
    config.recordsPerBatch = 2;
    config.unfitRecords = true; // three batches, each ending in a record cut short
    config.unknownBatch = true;
    const QByteArray reply = TrackerServer::Reply(config);
    // One byte at a time splits every header and record, 7 falls out of step with both, and the
    // full size delivers all batches in a single Feed. The results must not depend on where the
    // pieces end.
    for (int step : {1, 7, int(reply.size())}) {
        CMyTrackerReplyReader* reader = nullptr;
        const std::vector<SMyTrackedServer> got = ReadAll(reply, step, &reader);
        // Equality covers the order too, and it also shows that the cut records gave no server and
        // did not stop the batches after them from being read.
        EXPECT_EQ(got, FiveServers()) << "pieces of " << step;
        EXPECT_TRUE(reader->IsDone());
        EXPECT_EQ(reader->Total(), 5);
        EXPECT_EQ(reader->Batches(), 4u); // the unknown one counted, skipped
    }
}

TEST(TrackerProtocol, RecordsMustFitTheirPayload) {
    // This record takes 20 bytes: 10 fixed ones, then 1 + 4 for the name and 1 + 4 for the
    // description. The cuts below are measured against that. The smallest possible record is 12
    // bytes, the fixed part and two zero lengths, so the five zero bytes appended in the second
    // case are too few to count as another one.
    const QByteArray record = TrackerServer::Record(Server(1, 5500, 1, "Name", "Desc"));
    struct Case {
        const char* what;
        QByteArray payload;
        size_t records;
    } cases[] = {
        {"whole record", record, 1},
        {"description ends exactly at the end", record + QByteArray(5, '\0'), 1},
        {"description cut by one byte", record.left(record.size() - 1), 0},
        {"name ends where the payload does", record.left(10 + 1 + 4), 0},
        {"fewer than 12 bytes", record.left(11), 0},
    };
    for (const Case& c : cases) {
        std::vector<SMyTrackedServer> out;
        uint16_t total = 0;
        // The payload starts with the total, 9, and two bytes that are not read. The total differs
        // from the number of records on purpose: the parser returns how many it took, and it
        // reports the total even where no record fits.
        const QByteArray payload = QByteArray("\x00\x09\x00\x00", 4) + c.payload;
        EXPECT_EQ(UTrackerProtocol::ParseServerList(reinterpret_cast<const uint8_t*>(payload.constData()),
                                                    size_t(payload.size()), total, out),
                  c.records)
            << c.what;
        EXPECT_EQ(total, 9) << c.what;
    }
}

TEST(TrackerProtocol, GreetingAndTotalZero) {
    struct Case {
        QByteArray greeting;
        // A wrong signature gives 8 and a wrong version gives 7, both of error class 1.
        int errorCode; // 0: accepted
    } cases[] = {
        {QByteArray("VTRK\0\1", 6), 0}, {QByteArray("VTRX\0\1", 6), 8}, {QByteArray("VTRK\0\2", 6), 7}};
    for (const Case& c : cases) {
        // The code stays 0 when nothing is thrown, so accepted and refused greetings end in the
        // same comparison.
        int code = 0;
        try {
            ReadAll(c.greeting, 6);
        } catch (const SError& err) {
            EXPECT_EQ(err.errClass, 1);
            code = err.code;
        }
        EXPECT_EQ(code, c.errorCode) << c.greeting.toHex().constData();
    }
    // A first batch with total 0 ends the listing; what follows is not read.
    CMyTrackerReplyReader* reader = nullptr;
    // The plain reply already ends with a list of total 0, at byte 14. In pieces of 3 that end
    // falls inside the fifth piece, so the reader has to ignore the rest of that piece as well as
    // the calls after it. Batches() staying at 1 shows that the appended batch was not taken.
    const QByteArray reply = TrackerServer::Reply({}) + TrackerServer::Batch(1, QByteArray(4, '\0') + "junk");
    EXPECT_TRUE(ReadAll(reply, 3, &reader).empty());
    EXPECT_TRUE(reader->IsDone());
    EXPECT_EQ(reader->Batches(), 1u);
}

// What a listing is bounded by: batches that list no server, and their bytes with their headers.
TEST(TrackerProtocol, BatchesWithoutServersAreCounted) {
    const QByteArray greeting = TrackerServer::Greeting();
    // The lists here announce 5 servers, because a first batch with total 0 would end the listing
    // before the later batches are counted. With its header this one takes 4 + 4 = 8 bytes.
    const QByteArray noServer = TrackerServer::Batch(1, QByteArray("\x00\x05\x00\x00", 4));
    const QByteArray oneServer = TrackerServer::Batch(
        1, QByteArray("\x00\x05\x00\x00", 4) + TrackerServer::Record(Server(1, 5500, 1, "A", "")));
    // The full record has 15 bytes, and cutting it to 13 leaves the description length of 2
    // without its text. That is past the 12-byte minimum, so it is the length check that refuses
    // it, and the batch counts as one without servers.
    const QByteArray unfit = TrackerServer::Batch(
        1, QByteArray("\x00\x05\x00\x00", 4) + TrackerServer::Record(Server(1, 5500, 1, "A", "bc")).left(13));
    // 100 payload bytes and the 4 of the header give the 104 expected below. In the longest case
    // three empty lists and this batch make 3 * 8 + 104 = 128 bytes in 4 batches, while the batch
    // with a server between them adds nothing and resets nothing.
    const QByteArray unknown = TrackerServer::Batch(2, QByteArray(100, 'u'));
    struct Case {
        const char* what;
        QByteArray reply;
        uint32_t batches;
        uint64_t bytes;
    } cases[] = {
        {"servers only", greeting + oneServer + oneServer, 0, 0},
        {"an empty server list", greeting + noServer, 1, 8},
        {"a record that does not fit", greeting + oneServer + unfit, 1, uint64_t(unfit.size())},
        {"an unknown batch", greeting + unknown + oneServer, 1, 104},
        {"an empty batch header", greeting + TrackerServer::Batch(3, {}), 1, 4},
        {"many, between servers", greeting + noServer + oneServer + noServer + unknown + noServer, 4, 128},
        {"a batch not yet whole", greeting + noServer + unknown.left(50), 1, 8},
    };
    for (const Case& c : cases) {
        // A step of 5 runs across the 4-byte headers. The counts must come out the same as for
        // whole input, and a batch is counted when it is complete: the 50 bytes of the cut unknown
        // batch add neither to the batches nor to the bytes.
        for (int step : {1, 5, int(c.reply.size())}) {
            CMyTrackerReplyReader* reader = nullptr;
            ReadAll(c.reply, step, &reader);
            EXPECT_EQ(reader->BatchesWithoutServers(), c.batches) << c.what << ", pieces of " << step;
            EXPECT_EQ(reader->BytesWithoutServers(), c.bytes) << c.what << ", pieces of " << step;
        }
    }
}

TEST(TrackerProtocol, AddressTexts) {
    // Port 5500 is left out of the text as the usual one, and any other port has to be shown, or
    // the address would lead to the wrong place.
    EXPECT_EQ(UTrackerProtocol::AddressText({192, 168, 1, 2}, 5500), "192.168.1.2");
    EXPECT_EQ(UTrackerProtocol::AddressText({192, 168, 1, 2}, 5501), "192.168.1.2:5501");
    // The host loses the spaces around it and also its port, which is why a listing goes to the
    // tracker port whatever the address names.
    EXPECT_EQ(UTrackerProtocol::TrackerHost(" tracker.example.org:6000 "), "tracker.example.org");
    EXPECT_EQ(UTrackerProtocol::TrackerHost("10.1.2.3"), "10.1.2.3");
}

TEST(ServerFilter, TermsNegativeTermsAndTheirLimit) {
    // All positive terms must be found, each in the name or the description, and no negative term
    // may be found in either. That is why "music games" fails on "music box", and why "music
    // -jazz" refuses "retro games" although it has no jazz.
    struct Case {
        QString text;
        const char* name;
        const char* description;
        bool passes;
    } cases[] = {
        {QStringLiteral(""), "anything", "", true},
        {QStringLiteral("music -jazz"), "music box", "all the music", true},
        {QStringLiteral("music -jazz"), "jazz hall", "music and jazz", false},
        {QStringLiteral("music -jazz"), "retro games", "old games", false},
        {QStringLiteral("MUSIC"), "music shack", "", true},
        {QStringLiteral("  music    shack  "), "music shack", "", true},
        {QStringLiteral("music games"), "music box", "", false},
        {QStringLiteral("box all"), "music box", "all the music", true}, // terms may match either field
        {QStringLiteral("- music"), "music box", "", true},              // a lone "-" avoids nothing
        {QStringLiteral("\u00c9T\u00c9"), "\x83t\x83", "", true},        // Mac Roman capitals lower too
    };
    // Passes compares with texts that are already lower case, so the caller lowers the name and
    // the description while the filter lowers its own terms. Leaving out LowerMacText would make
    // the accented case fail.
    for (const Case& c : cases)
        EXPECT_EQ(CMyServerFilter(c.text).Passes(LowerMacText(c.name), LowerMacText(c.description)), c.passes)
            << c.text.toStdString() << " / " << c.name;

    // The 26th term is not used.
    QStringList terms;
    // Equal terms are not merged, so 25 times "a" fills the limit. If the 26th term, "zzz", were
    // used, the text "a" checked below could not pass.
    for (int i = 0; i < 25; ++i)
        terms << QStringLiteral("a");
    const CMyServerFilter filter(terms.join(QLatin1Char(' ')) + QStringLiteral(" zzz"));
    EXPECT_EQ(filter.Positive().size(), 25u);
    EXPECT_TRUE(filter.Passes("a", ""));
}

// Copies the fields that a tracker sends; whatever else a row holds keeps its default.
std::vector<SMyServerInfo> Rows(const std::vector<SMyTrackedServer>& servers) {
    std::vector<SMyServerInfo> rows;
    for (const SMyTrackedServer& s : servers) {
        SMyServerInfo row;
        row.ip = s.ip;
        row.port = s.port;
        row.users = s.users;
        row.name = s.name;
        row.description = s.description;
        rows.push_back(row);
    }
    return rows;
}

TEST(ServerTree, FilterRebuildsTheVisibleTreeAndAppliesToArrivals) {
    CMyServerTreeModel tree;
    tree.AddTopRow(0, "Bookmarks");
    tree.AddTopRow(1, "Music");
    // Until servers arrive, the status takes the place of the user count in the top row.
    tree.SetStatus(1, "Connecting...");
    EXPECT_EQ(tree.data(tree.index(1, CMyServerTreeModel::UsersColumn)).toString(),
              QStringLiteral("Connecting..."));

    // The filter is set before any server is there, so the batches that follow have to be filtered
    // as they are added and not by a rebuild.
    tree.SetFilter(QStringLiteral("music -jazz"));
    const std::vector<SMyTrackedServer> all = FiveServers();
    // Of this batch Music Box alone passes, and of the next one MUSIC Shack. Visible rows
    // therefore come from two separate arrivals and must still be numbered 0 and 1 under the same
    // parent.
    tree.AddServers(1, Rows({all[0], all[1], all[2]}));
    tree.AddServers(1, Rows({all[3], all[4]}));
    const QModelIndex music = tree.TopRowIndex(1);
    ASSERT_EQ(tree.rowCount(music), 2);
    EXPECT_EQ(tree.data(tree.index(0, 0, music)).toString(), QStringLiteral("Music Box"));
    EXPECT_EQ(tree.data(tree.index(1, 0, music), CMyServerTreeModel::AddressRole).toString(),
              QStringLiteral("10.0.0.4:6000"));
    EXPECT_EQ(tree.data(tree.index(0, 0, music), CMyServerTreeModel::AddressRole).toString(),
              QStringLiteral("10.0.0.1"));
    EXPECT_EQ(tree.data(tree.index(1, 0, music), CMyServerTreeModel::KindRole).toInt(),
              int(EMyServerRowKind::Server));
    EXPECT_EQ(tree.parent(tree.index(1, 0, music)), music);
    // Shown servers come before known ones, and once there are servers the count replaces the
    // "Connecting..." set above.
    EXPECT_EQ(tree.StatusText(1), "2/5");
    EXPECT_EQ(tree.CountLabel(), QStringLiteral("2/5"));

    // Typing on narrows from the rows shown; erasing or changing a term looks at every row again. Each
    // step shows what a fresh filter of that text shows.
    for (const char* text : {"m", "mu", "music", "music -", "music -j", "music -ja", "music -j", "music",
                             "games", "g", "-music", "-musi", "-music x"}) {
        // Going back from "games" to "g" must bring a row back: the first shows Retro Games, the
        // second also Quiet, whose description has a g in "nothing". A negative term works the
        // other way round, since "-j" refuses whatever "-ja" does and perhaps more, so a longer
        // text does not always mean fewer rows.
        tree.SetFilter(QString::fromLatin1(text));
        size_t expected = 0;
        const CMyServerFilter fresh{QString::fromLatin1(text)};
        // Adding the bool counts 1 for a server that passes. The numbers of rows are compared
        // here, not which rows they are.
        for (const SMyTrackedServer& s : all)
            expected += fresh.Passes(LowerMacText(s.name), LowerMacText(s.description));
        EXPECT_EQ(tree.VisibleServerCount(1), expected) << text;
    }
    tree.SetFilter({});
    EXPECT_EQ(tree.rowCount(music), 5);
    EXPECT_EQ(tree.CountLabel(), QStringLiteral("5/5"));
    // A row index keeps its parent while a top row before it goes.
    tree.RemoveTopRow(0);
    // Removing Bookmarks moves Music from row 1 to row 0. The 1 given to TopRowIndex is the id and
    // not the row, so it still finds Music, and the index has to be fetched anew because the one
    // in `music` names the old row.
    EXPECT_EQ(tree.parent(tree.index(4, 0, tree.TopRowIndex(1))).row(), 0);
}

// The test peer's tracker on port 5498 of an address of its own in 127/8, so runs at the same time do not
// meet.
class TrackerTaskTest : public ::testing::Test {
protected:
    SessionFixture f;
    // Declared after the session, so it is destroyed before it.
    std::unique_ptr<TrackerServer> tracker;
    // Keeps the last address tried even when the tracker is gone. Tests use that to reach a port
    // where nobody listens, or to put a server of their own in its place.
    QByteArray host;

    // Tries up to five random loopback addresses and gives up with false. An earlier tracker is
    // destroyed when the new one is assigned, so a test can call this again to change the
    // configuration, but it must then read `host` again.
    bool StartTracker(TrackerConfig config) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QRandomGenerator* random = QRandomGenerator::global();
            // The upper bound of bounded is exclusive, so this part runs from 1 to 254. As it is
            // never 0, the usual loopback address, where other servers in these tests listen,
            // cannot be picked.
            host = "127." + QByteArray::number(random->bounded(1, 255)) + '.' +
                   QByteArray::number(random->bounded(0, 255)) + '.' +
                   QByteArray::number(random->bounded(2, 255));
            tracker = std::make_unique<TrackerServer>(config);
            if (tracker->Listen(kTrackerPort, QHostAddress(QString::fromLatin1(host)))) return true;
        }
        return false;
    }
    // Returns the id under which the tracker's task and its row in the tree are found. The name
    // given here is expected again in the messages about stopped listings.
    uint16_t AddTracker(const QByteArray& address) {
        SMyTrackerInfo info;
        info.name = "Test Tracker";
        info.address = address;
        return f.app->Servers().AddTrackerInList(info);
    }
    // The task is gone however the listing ended, so a true result does not mean success; the
    // row's status or the recorded calls have to tell that. False means that 10 seconds were not
    // enough.
    bool ListingDone(uint16_t id) {
        return WaitFor([&] { return !f.app->Servers().SearchTrackServTask(id); }, 10000);
    }
};

TEST_F(TrackerTaskTest, ListsEveryBatchOnPort5498WhateverPortTheAddressNames) {
    TrackerConfig config;
    config.servers = FiveServers();
    config.recordsPerBatch = 2;
    config.unfitRecords = true;
    ASSERT_TRUE(StartTracker(config));
    CMyTracker& servers = f.app->Servers();
    // The test tracker listens on kTrackerPort alone, so this listing can succeed only if the 6000
    // is ignored.
    const uint16_t id = AddTracker(host + ":6000");
    servers.RefreshTracker(id);
    // Checked before events are handled again, so the status must already be set when
    // RefreshTracker returns.
    EXPECT_EQ(servers.Tree().StatusText(id), "Connecting...");
    ASSERT_TRUE(ListingDone(id));
    const auto rows = servers.Tree().VisibleServers(id);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1]->name, "Jazz Hall");
    EXPECT_EQ(rows[4]->description, "nothing to see");
    EXPECT_EQ(servers.Tree().StatusText(id), "5/5");
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error")).isEmpty());

    // Expanding a row that has its servers lists nothing again; Refresh does.
    servers.RefreshTracker(id, true);
    EXPECT_FALSE(servers.SearchTrackServTask(id));
    servers.RefreshTrackers();
    EXPECT_TRUE(servers.SearchTrackServTask(id));
    // A refresh empties the row at once, before the new servers arrive. Without that the count of
    // 5 below could come from the first listing.
    EXPECT_EQ(servers.Tree().ServerCount(id), 0u);
    ASSERT_TRUE(ListingDone(id));
    EXPECT_EQ(servers.Tree().ServerCount(id), 5u);
}

TEST_F(TrackerTaskTest, EmptyRefusedCappedAndCutShortListings) {
    CMyTracker& servers = f.app->Servers();
    // Total 0: finished at once, an empty row.
    ASSERT_TRUE(StartTracker({}));
    const uint16_t empty = AddTracker(host);
    servers.RefreshTracker(empty);
    ASSERT_TRUE(ListingDone(empty));
    EXPECT_EQ(servers.Tree().ServerCount(empty), 0u);
    EXPECT_EQ(servers.Tree().StatusText(empty), "0/0");

    // Nobody listening: the row says so and nothing is shown.
    tracker.reset();
    // `host` still names the address that the tracker has just left, so the connection is refused.
    const uint16_t refused = AddTracker(host);
    servers.RefreshTracker(refused);
    ASSERT_TRUE(ListingDone(refused));
    EXPECT_EQ(servers.Tree().StatusText(refused), "Refused");
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error")).isEmpty());

    // More servers than kept: the first ones stay and the user is told once.
    TrackerConfig many;
    // The servers are named S0 to S29 in the order sent, so with a cap of 10 the last one kept
    // must be S9.
    for (int i = 0; i < 30; ++i)
        many.servers.push_back(Server(uint8_t(i), 5500, 1, "S" + QByteArray::number(i), {}));
    ASSERT_TRUE(StartTracker(many));
    // The cap stays in force for the rest of this test, which does no harm as the listing below
    // brings a single server.
    servers.SetServerCap(10);
    const uint16_t capped = AddTracker(host);
    servers.RefreshTracker(capped);
    ASSERT_TRUE(ListingDone(capped));
    EXPECT_EQ(servers.Tree().ServerCount(capped), 10u);
    EXPECT_EQ(servers.Tree().VisibleServers(capped).back()->name, "S9");
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message")).filter(QStringLiteral("only the first 10")).size(),
              1);

    // A tracker that hangs up before its total arrived: an error, and the row reads "Closed".
    tracker.reset();
    // Takes over the address and port of the tracker, which had to be destroyed first to free
    // them.
    QTcpServer cut;
    ASSERT_TRUE(cut.listen(QHostAddress(QString::fromLatin1(host)), kTrackerPort));
    QObject::connect(&cut, &QTcpServer::newConnection, &cut, [&] {
        QTcpSocket* socket = cut.nextPendingConnection();
        // Announces five servers while one follows, so the reader is still waiting for four when
        // the connection closes.
        QByteArray payload("\x00\x05\x00\x00", 4);
        payload += TrackerServer::Record(Server(1, 5500, 1, "Only", "one of five"));
        socket->write(TrackerServer::Greeting() + TrackerServer::Batch(1, payload));
        // Qt closes the connection after the pending bytes are written, so the batch arrives whole
        // before the end.
        socket->disconnectFromHost();
    });
    const uint16_t closed = AddTracker(host);
    servers.RefreshTracker(closed);
    ASSERT_TRUE(ListingDone(closed));
    EXPECT_EQ(servers.Tree().ServerCount(closed), 1u);
    // The count goes before the status as long as the row has servers. Its second number is the
    // servers received, 1, and not the 5 announced.
    EXPECT_EQ(servers.Tree().StatusText(closed), "1/1");
    // The error can be reported after the task is gone, so it is waited for separately.
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Error")).isEmpty(); }));
    // With its servers cleared the row falls back to the status that the count was covering.
    servers.Tree().ClearServers(closed);
    EXPECT_EQ(servers.Tree().StatusText(closed), "Closed");
}

// Trackers that never finish: each listing ends by its limits, the row reads "Closed", and the user is
// told why once.
TEST_F(TrackerTaskTest, HostileTrackersAreStoppedByTheListingLimits) {
    struct Case {
        const char* what;
        bool stall;
        int emptyBatchesEveryMs;
        int emptyBatchPayload;
        // The first number is the time for the whole listing in milliseconds and the second the
        // longest silence. A case that sets limits makes one of them small and the rest large, so
        // it is clear which one ended the listing: 2000 leads to the message about 2 seconds, and
        // 500 stops the tracker that says nothing. Empty braces keep the defaults. The payload of
        // 65535 is the most that a two-byte length can tell.
        SMyListingLimits limits;
        QString message; // a "Servers" message holding this, or with none, the framework's error
    } cases[] = {
        {"an empty server list every 50 ms",
         false,
         50,
         4,
         {2000, 60000, 100000, 1u << 30},
         QStringLiteral("did not finish its list within 2 seconds; the listing was stopped.")},
        {"empty server lists as fast as they are read",
         false,
         0,
         4,
         {},
         QStringLiteral("kept sending without listing any server")},
        {"large batches of an unknown type as fast as they are read",
         false,
         0,
         65535,
         {},
         QStringLiteral("kept sending without listing any server")},
        {"silence after the request", true, -1, 4, {60000, 500, 64, 1u << 20}, {}},
    };
    CMyTracker& servers = f.app->Servers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackerConfig config;
        config.stall = c.stall;
        config.emptyBatchesEveryMs = c.emptyBatchesEveryMs;
        config.emptyBatchPayload = c.emptyBatchPayload;
        ASSERT_TRUE(StartTracker(config));
        servers.SetListingLimits(c.limits);
        // All cases share one application, so the recorded calls are emptied for the counts below
        // to belong to this case alone.
        f.frontEnd.calls.clear();
        const uint16_t id = AddTracker(host);
        servers.RefreshTracker(id);
        ASSERT_TRUE(WaitFor([&] { return !servers.SearchTrackServTask(id); }, 30000));
        // The batches of these trackers list no server, so no count covers the status.
        EXPECT_EQ(servers.Tree().StatusText(id), "Closed");
        const QStringList messages = f.frontEnd.Calls(QStringLiteral("Message"));
        const QStringList errors = f.frontEnd.Calls(QStringLiteral("Error"));
        // Silence is reported as an error and without a message, the other limits the other way
        // round. Either way the user must be told exactly once.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error|8|111|"))) << errors[0].toStdString();
        } else {
            ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(
                messages[0].startsWith(QStringLiteral("Message|Servers|The tracker \"Test Tracker\" ")))
                << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(c.message)) << messages[0].toStdString();
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        }
        // Takes the tracker and its row away again, so the next case starts without it.
        servers.RemoveItem(servers.Tree().TopRowIndex(id));
    }
}

// A SOCKS firewall that takes the connection and never answers: the listing is still bounded, and ends as
// a connection that could not be made.
TEST_F(TrackerTaskTest, AFirewallThatNeverAnswersEndsTheListing) {
    QTcpServer firewall;
    // No port is given, so the system picks a free one, and the firewall address can be put
    // together only after this call.
    ASSERT_TRUE(firewall.listen(QHostAddress::LocalHost));
    f.app->SetFirewallAddress("127.0.0.1:" + QByteArray::number(firewall.serverPort()));
    CMyTracker& servers = f.app->Servers();
    // The half second of allowed silence must also run while the connection is still being made
    // through the firewall, or the wait below would time out.
    servers.SetListingLimits({60000, 500, 64, 1u << 20});
    // The address is from a block reserved for documentation, so no real tracker can answer there.
    const uint16_t id = AddTracker("192.0.2.1"); // numeric: no name look-up stands in the way
    servers.RefreshTracker(id);
    ASSERT_TRUE(WaitFor([&] { return !servers.SearchTrackServTask(id); }, 20000));
    // Shows that the connection went to the firewall and not straight to the tracker's address.
    EXPECT_TRUE(firewall.hasPendingConnections());
    // A tracker that is reached and stays silent ends as "Closed"; here the connection to it was
    // never made, so the row reads as for a refused one.
    EXPECT_EQ(servers.Tree().StatusText(id), "Refused");
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error")).isEmpty());
}

TEST_F(TrackerTaskTest, DeletingATrackerWhileItIsListedDropsItsListing) {
    QTcpServer silent; // accepts and says nothing
    // The tracker is started just to find an address that can be listened on, then dropped so that
    // the silent server can take it.
    ASSERT_TRUE(StartTracker({}));
    tracker.reset();
    ASSERT_TRUE(silent.listen(QHostAddress(QString::fromLatin1(host)), kTrackerPort));
    CMyTracker& servers = f.app->Servers();
    const uint16_t id = AddTracker(host);
    servers.RefreshTracker(id);
    // Waits until the connection is there, so that the removal meets a listing under way and not
    // one that has yet to connect.
    ASSERT_TRUE(WaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    servers.RemoveItem(servers.Tree().TopRowIndex(id));
    // No events are handled between the removal and these checks, so the task, the row and the
    // list entry must all be gone when RemoveItem returns.
    EXPECT_FALSE(servers.SearchTrackServTask(id));
    EXPECT_FALSE(servers.Tree().HasTopRow(id));
    EXPECT_EQ(servers.FindTracker(id), nullptr);
    // A batch for it now has nowhere to go.
    servers.AddListFromData(id, FiveServers());
    EXPECT_EQ(servers.Tree().TotalServerCount(), 0u);
}

TEST_F(TrackerTaskTest, SearchTextWaitsForTypingToStopUnlessApplied) {
    CMyTracker& servers = f.app->Servers();
    // This tracker is never refreshed; its servers are put in directly, so the test needs no
    // network.
    const uint16_t id = AddTracker("example.org");
    servers.AddListFromData(id, FiveServers());
    servers.SetSearchText(QStringLiteral("jazz"));
    // The new text is not applied yet, so all five servers are still shown. After the delay Jazz
    // Hall remains.
    EXPECT_EQ(servers.Tree().VisibleServerCount(id), 5u);
    ASSERT_TRUE(WaitFor([&] { return servers.Tree().VisibleServerCount(id) == 1; }, 3000));
    servers.SetSearchText(QStringLiteral("games"));
    servers.ApplySearchNow();
    EXPECT_EQ(servers.Tree().VisibleServerCount(id), 1u);
    // Both searches leave one server, so the count alone would not show that the second text was
    // applied; the name does.
    EXPECT_EQ(servers.Tree().VisibleServers(id)[0]->name, "Retro Games");
}

TEST_F(TrackerTaskTest, TrackerEditorChecksTheAddress) {
    CMyTracker& servers = f.app->Servers();
    SMyTrackerInfo info;
    info.name = "Mine";
    // The second argument is true for a new tracker and false for a change to one in the list.
    EXPECT_FALSE(servers.SaveTrackerEdit(info, true));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message")).filter(QStringLiteral("Need Address")).size(), 1);
    info.address = "tracker.example.org";
    ASSERT_TRUE(servers.SaveTrackerEdit(info, true));
    // A copy and not a reference, because the entry in the list changes below and its id is
    // compared with the one from before.
    const SMyTrackerInfo saved = servers.Trackers().back();
    // Takes over the id as well, by which the save finds the entry to change. The tree row is
    // looked up by the same id.
    info = saved;
    info.name = "Renamed";
    ASSERT_TRUE(servers.SaveTrackerEdit(info, false));
    EXPECT_EQ(servers.Trackers().back().name, "Renamed");
    EXPECT_EQ(servers.Trackers().back().id, saved.id);
    EXPECT_EQ(servers.Tree().data(servers.Tree().TopRowIndex(saved.id)).toString(),
              QStringLiteral("Renamed"));
}

// --- the preferences section --------------------------------------------------------------------------

TEST(TrackerPrefs, SectionKeepsPasswordsOutAndTakesThemBackFromTheKeyring) {
    SessionFixture f;
    CMyTracker& servers = f.app->Servers();
    SMyTrackerInfo account;
    account.name = "Private";
    account.address = "private.example.org";
    account.login = "alice";
    account.password = "s3cret!";
    account.accountFlag = 1;
    ASSERT_TRUE(servers.SaveTrackerEdit(account, true));
    const QByteArray section = servers.WritePrefs();
    EXPECT_FALSE(section.contains("s3cret!"));
    // The section begins with its version, 3, and the four bytes at offset 22 hold the size of the
    // whole section, both with the high byte first.
    EXPECT_EQ(GetU32BE(section.constData()), 3u);
    EXPECT_EQ(GetU32BE(section.constData() + 22), uint32_t(section.size()));

    // Another run with the same keyring reads the list and the password; the section's size is returned.
    auto store = std::make_unique<CMyMemoryCredentialStore>();
    // The password is filed under the kind of entry, the tracker's address and the login, so all
    // three must match what the section holds.
    ASSERT_TRUE(store->Write({"tracker", "private.example.org", "alice"}, "s3cret!"));
    SessionFixture g;
    g.app->Servers().SetCredentialStore(std::move(store));
    // The tail stands for whatever follows in the preferences file. The returned size must leave
    // it out, so that reading can go on at the right place.
    const QByteArray withTail = section + "tail";
    EXPECT_EQ(g.app->Servers().ReadPrefs(reinterpret_cast<const uint8_t*>(withTail.constData()),
                                         size_t(withTail.size()), 0, 0),
              size_t(section.size()));
    ASSERT_EQ(g.app->Servers().Trackers().size(), servers.Trackers().size());
    const SMyTrackerInfo& read = g.app->Servers().Trackers().back();
    EXPECT_EQ(read.password, "s3cret!");
    EXPECT_EQ(read.login, "alice");
    EXPECT_EQ(read.accountFlag, 1);

    // A password written into the file elsewhere is used as it is.
    std::vector<SMyTrackerInfo> list{read};
    QByteArray foreign = CMyTracker::BuildPrefsSection(list, {});
    // The byte after the login is the length of the password, which is 0 as the section was built
    // without it. Setting it to 4 and putting "open" behind it makes an entry that carries its own
    // password.
    const qsizetype at = foreign.indexOf("alice") + 5;
    foreign[at] = char(4);
    foreign.insert(at + 1, "open");
    std::size_t used = 0;
    EXPECT_EQ(CMyTracker::ParsePrefsSection(reinterpret_cast<const uint8_t*>(foreign.constData()),
                                            size_t(foreign.size()), used)[0]
                  .password,
              "open");

    // An entry running past the end, or another version, is refused.
    for (const QByteArray& bad :
         {section.left(section.size() - 1), QByteArray(section).replace(3, 1, "\x02")}) {
        // The first variant lacks its last byte, so the last entry ends outside the data. The
        // second has the low byte of the version changed from 3 to 2, on a copy because replace
        // works in place.
        EXPECT_THROW(CMyTracker::ParsePrefsSection(reinterpret_cast<const uint8_t*>(bad.constData()),
                                                   size_t(bad.size()), used),
                     SError);
    }
}

TEST(TrackerPrefs, DamagedSectionGivesTheDefaultTrackers) {
    SessionFixture f;
    SMyPrefsWindowState state;
    QByteArray bytes = f.app->Prefs().BuildPrefsBytes(state);
    // The tracker section starts at offset 784 of the built preferences, and 3 bytes on is the low
    // byte of its version. The section is then refused as a whole and the built-in list is used.
    bytes[784 + 3] = 2; // section version 2
    f.app->Prefs().ReadPrefsFromBytes(bytes);
    const auto defaults = UBuildData::BuiltInTrackers();
    const auto& trackers = f.app->Servers().Trackers();
    // Must stop the test when it fails, since the loop uses one index for both lists.
    ASSERT_EQ(trackers.size(), defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(trackers[i].name, defaults[i].name);
        EXPECT_EQ(trackers[i].address, defaults[i].address);
        EXPECT_EQ(trackers[i].accountFlag, 0);
        // Ids start at 1 and follow the order of the list.
        EXPECT_EQ(trackers[i].id, i + 1);
    }
}

} // namespace
