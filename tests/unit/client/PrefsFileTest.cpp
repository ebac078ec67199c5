// "Vantrel Prefs" byte layout: golden bytes at the record's offsets, read-back, failure paths, atomic write.

#include "client/PrefsFile.h"
#include "base/SError.h"
#include "client/Prefs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies through uint8_t so that bytes of 0x80 and above compare as 128 to 255. QByteArray holds
// plain char, which is signed on common platforms and would make 0xFF come out as -1.
Bytes toBytes(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}

// Overwrites bytes in place and does not grow the vector. at() throws when an offset lies past the
// end, so a wrong offset in a test stops it instead of writing outside the record.
void put(Bytes& b, std::size_t offset, std::initializer_list<uint8_t> values) {
    std::size_t i = offset;
    for (uint8_t v : values)
        b.at(i++) = v;
}
// Stores text the way the record does: one length byte, then the characters, with no terminator.
// "unnamed" at 344 gives 7 at 344 and the letters at 345 to 351. The caller picks an offset with
// room for the whole text and a length that fits in one byte.
void putText(Bytes& b, std::size_t offset, const char* text) {
    std::size_t n = std::strlen(text);
    b.at(offset) = uint8_t(n);
    std::memcpy(&b.at(offset + 1), text, n);
}
// Fourteen bytes: three 16-bit zeros, three 16-bit 0xFFFF values, then the value 12 in its own
// little-endian 16 bits. Four of these blocks, starting at 505, end exactly at 561, where the
// firewall text begins.
void putColorDefault(Bytes& b, std::size_t offset) {
    put(b, offset, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0});
}

// Fixed random values so the masked icon bytes are known.
std::function<int32_t()> fixedRandom() {
    // The counter lives behind a shared pointer because std::function may be copied: the copies
    // then advance one sequence, where a counter held by value would restart in each of them. Even
    // calls give 0x12345678, odd calls 0x89ABCDEF.
    auto n = std::make_shared<int>(0);
    return [n] { return (*n)++ % 2 == 0 ? int32_t(0x12345678) : int32_t(0x89ABCDEFu); };
}

// Gives each test its own temporary home, so no preferences file carries over from one test to the
// next. Tests usually write with one object from make() and read back with a second one, which
// proves that the values went through the file and not through memory.
struct PrefsFile : ::testing::Test {
    QTemporaryDir home;
    QString data() const { return home.filePath(QStringLiteral("Data")); }
    QString prefsPath() const { return data() + QStringLiteral("/Vantrel Prefs"); }

    // Each object gets a new random sequence starting at its first value, so the icon bytes of its
    // first write can be predicted. The data folder is only named here, not created.
    std::unique_ptr<CMyPreferences> make() {
        auto p = std::make_unique<CMyPreferences>(data(), home.path());
        p->SetRandomSource(fixedRandom());
        return p;
    }
    // A file that cannot be opened gives an empty array, the same as an empty file. Tests that
    // need the difference have to check for the file itself.
    QByteArray fileBytes() const {
        QFile f(prefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the folder first, because a test may place a file before a preferences object has
    // made one. The QFile closes at the end of the function, so the bytes can be read as soon as
    // it returns. A failed ASSERT leaves only this helper, and the calling test goes on.
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(data());
        QFile f(prefsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// The 12 bytes at 184 for icon 414 with the fixed random values.
Bytes iconBytes414() {
    // masked = 414 ^ 0x5678 ^ mask; filler 0x5678; random 0x89ABCDEF; all little-endian.
    uint16_t masked = uint16_t(414 ^ 0x5678 ^ PrefsLayout::kIconMask);
    // 414 is 0x019E, and 0x019E ^ 0x5678 is 0x57E6 before the mask is applied. The filler is the
    // low half of the first random value, 0x12345678, hence 0x78, 0x56.
    Bytes b = {uint8_t(masked), uint8_t(masked >> 8), 0x78, 0x56, 0xEF, 0xCD, 0xAB, 0x89};
    // The check value covers the eight bytes before it, so it has to be computed after they are in
    // place. It is then appended low byte first, which brings the block to 12 bytes.
    uint32_t crc = UPrefsFile::MemoryCRC(PrefsLayout::kIconCheckSeed, b.data(), 8);
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(crc >> (8 * i)));
    return b;
}

} // namespace

// Two published check values for "123456789" pin down the polynomial, the bit direction and the
// handling of the seed. MemoryCRC applies no final inversion, so the cksum value has to be
// inverted before comparing.
TEST(PrefsCrc, MatchesPublishedCrc32Variants) {
    const char* check = "123456789";
    auto data = reinterpret_cast<const uint8_t*>(check);
    // CRC-32/MPEG-2: same polynomial and direction, seed all ones, no final inversion.
    EXPECT_EQ(UPrefsFile::MemoryCRC(0xFFFFFFFF, data, 9), 0x0376E6E7u);
    // CRC-32/POSIX (cksum core) from seed 0, before its final inversion.
    EXPECT_EQ(UPrefsFile::MemoryCRC(0, data, 9), ~0x765E7680u);
    // With no bytes to process the seed comes back unchanged.
    EXPECT_EQ(UPrefsFile::MemoryCRC(0x1234, data, 0), 0x1234u);
}

// Checks the block against bytes built independently in iconBytes414, then reads it back.
// ReadIconCheck returns an optional because 0 is a valid stored icon and could not also signal a
// damaged block.
TEST(PrefsIconCheck, MaskedIconAndCheckValue) {
    auto block = UPrefsFile::MakeIconCheck(414, 0x12345678, int32_t(0x89ABCDEFu));
    EXPECT_EQ(Bytes(block.begin(), block.end()), iconBytes414());
    EXPECT_EQ(UPrefsFile::ReadIconCheck(block), std::optional<uint16_t>(414));

    for (uint16_t icon : {uint16_t(0), uint16_t(128), uint16_t(0xFFFF)}) {
        auto b = UPrefsFile::MakeIconCheck(icon, -1, 7);
        EXPECT_EQ(UPrefsFile::ReadIconCheck(b), std::optional<uint16_t>(icon));
        // One flipped bit in either byte of the masked icon (0, 1), in the filler (3), in the
        // random value (7) or in the check value itself (8, 11) has to make the block unreadable.
        // Each round damages a new copy, so two flips never add up.
        for (std::size_t i : {0u, 1u, 3u, 7u, 8u, 11u}) {
            auto damaged = b;
            damaged[i] ^= 0x01;
            EXPECT_EQ(UPrefsFile::ReadIconCheck(damaged), std::nullopt) << "byte " << i;
        }
    }
}

// ReadPrefs has to run before WritePrefs here. A new object has an empty name and "don't save
// cookies" off; it is the first-run path of ReadPrefs that sets "unnamed" and turns that option
// on, and both appear in the expected bytes.
TEST_F(PrefsFile, FirstRunWritesTheDefaultRecordAndEmptySections) {
    auto prefs = make();
    SMyReadPrefsResult read = prefs->ReadPrefs();
    EXPECT_TRUE(read.runWizard);
    EXPECT_TRUE(QFileInfo(data()).isDir()) << "the data folder is created";
    prefs->WritePrefs(SMyPrefsWindowState());

    // The record takes 784 bytes, the empty tracker section 30 and the empty id list 6, together
    // 820. Everything starts at zero, so a byte not set below is also checked to be zero.
    Bytes expected(784 + 30 + 6, 0);
    put(expected, 0, {7, 0});
    // The first four extra sound switches start as 0xFF and the remaining twelve as 0.
    put(expected, 164, {0xFF, 0xFF, 0xFF, 0xFF});
    Bytes icon = iconBytes414();
    std::copy(icon.begin(), icon.end(), expected.begin() + 184);
    expected[212] = 0x06; // queue file transfers, show join/leave
    putText(expected, 344, "unnamed");
    for (std::size_t off : {505u, 519u, 533u, 547u})
        putColorDefault(expected, off);
    expected[753] = 0x01;                        // show tooltips
    expected[754] = 1;                           // files: tree
    expected[755] = 2;                           // news: explorer
    expected[756] = 0x01;                        // don't save cookies
    // Numbers in the sections are big-endian, unlike those in the record: version 3 is 0, 0, 0, 3
    // here, while the record's version 7 is 7, 0.
    put(expected, 784, {0, 0, 0, 3});            // tracker section version
    // The size counts the whole section including its own header, so a section without trackers
    // says 30. The count of trackers follows at offset 26 and stays zero.
    put(expected, 784 + 22, {0, 0, 0, 30});      // its size
    put(expected, 784 + 30, {0, 2, 0, 0, 0, 0}); // id list version 2, no lines
    EXPECT_EQ(toBytes(fileBytes()), expected);
}

// Gives neighbouring fields different values, so that a swapped or shifted field shows up as a
// wrong byte. The counters use 1, 2, 3 and 4 significant bytes, which also exposes a wrong byte
// order or a cut-off high part.
TEST_F(PrefsFile, FullRecordGoldenBytesAndReadBack) {
    auto prefs = make();
    SMyOptions& o = prefs->Options();
    prefs->SetUserName(QByteArray("Alice"));
    prefs->SetIconID(414);
    prefs->Counters() = {1, 0x0102, 0x010203, 0xA1B2C3D4};
    prefs->SetFirewallText(QByteArray("socks.example:1081"));
    o.showPrivMsgAtBack = true;
    o.queueFileTransfers = false;
    o.showJoinLeave = true;
    o.refusePrivateChat = true;
    o.automaticResponse = true;
    o.automaticResponseText = QByteArray("away");
    o.logMessages = true;
    o.showTooltips = false;
    o.magneticWindows = false;
    o.tunnelThroughHttp = true;
    o.dontSaveCookies = false;
    o.filesWindowStyle = 2;
    o.newsWindowStyle = 0;
    o.soundSwitches = 0x0205;
    o.extraSoundSwitches = {};
    o.extraSoundSwitches[0] = 1;
    o.colors[kColorPrivateChat] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 18};
    o.adminWindow = {-5, 10, 300, 200};
    o.articleWindow = {1, 2, 3, 4};
    o.adminPanePercent = 40;
    o.adminColumnPercents = {30, 70};
    o.newsArticleColumnPercents = {1, 2, 3, 4, 5};

    SMyPrefsWindowState state;
    state.main = {true, true, {10, 20, 300, 400}};
    // The users window has its second flag off. Its rectangle is still stored, but its bit is
    // missing from the visible windows, which is why byte 2 is 0x09 for main and chat alone.
    state.users = {true, false, {320, 192, 560, 320}};
    state.chat = {true, true, {64, 340, 560, 460}};
    state.usersColumnPercents = {25, 75};
    // Overrides bit 0 of the sound switches when writing: 0x0205 set above becomes 0x0204, stored
    // as 04 02 00 00.
    state.soundCanPlay = false;
    prefs->WritePrefs(state);
    Bytes b = toBytes(fileBytes());
    ASSERT_GE(b.size(), 784u);

    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{7, 0, 0x09})); // main + chat visible
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 20),
              (Bytes{10, 0, 0, 0, 20, 0, 0, 0, 0x2C, 1, 0, 0, 0x90, 1, 0, 0})); // main rectangle
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 36), Bytes(16, 0));             // no tasks window
    // Left is 320, or 0x140, so the low byte is 0x40. The users rectangle starts at 84, five
    // 16-byte rectangles after the main one at 4.
    EXPECT_EQ(b[84], 0x40);                                                     // users left 320
    EXPECT_EQ(Bytes(b.begin() + 164, b.begin() + 168), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 180, b.begin() + 184), (Bytes{0x04, 0x02, 0, 0})); // bit 0 from sound off
    EXPECT_EQ(Bytes(b.begin() + 184, b.begin() + 196), iconBytes414());
    EXPECT_EQ(Bytes(b.begin() + 196, b.begin() + 212),
              (Bytes{1, 0, 0, 0, 2, 1, 0, 0, 3, 2, 1, 0, 0xD4, 0xC3, 0xB2, 0xA1})); // counters
    // Five of the switches packed here were turned on, and five bits are set: three in this byte
    // and two in the next. Bit 0x02 is clear because queueing file transfers was turned off.
    EXPECT_EQ(b[212], 0x01 | 0x04 | 0x80);
    EXPECT_EQ(b[213], 0x03);
    EXPECT_EQ(Bytes(b.begin() + 216, b.begin() + 221), (Bytes{4, 'a', 'w', 'a', 'y'}));
    EXPECT_EQ(Bytes(b.begin() + 344, b.begin() + 350), (Bytes{5, 'A', 'l', 'i', 'c', 'e'}));
    // Rectangle sides are signed 32-bit numbers, so a window partly off the screen survives: -5 is
    // FB FF FF FF in two's complement, low byte first.
    EXPECT_EQ(Bytes(b.begin() + 377, b.begin() + 381), (Bytes{0xFB, 0xFF, 0xFF, 0xFF})); // admin left -5
    EXPECT_EQ(Bytes(b.begin() + 393, b.begin() + 396), (Bytes{40, 30, 70}));
    EXPECT_EQ(Bytes(b.begin() + 519, b.begin() + 533),
              (Bytes{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 18, 0}));
    EXPECT_EQ(b[561], 18);
    EXPECT_EQ(std::string(b.begin() + 562, b.begin() + 580), "socks.example:1081");
    EXPECT_EQ(b[753], 4) << "tooltips and magnetic windows off, HTTP tunnel on";
    EXPECT_EQ(Bytes(b.begin() + 754, b.begin() + 757), (Bytes{2, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 766, b.begin() + 773), (Bytes{1, 2, 3, 4, 5, 25, 75}));
    // The unused tail of the record is written as zeros, which keeps the output the same from one
    // write to the next.
    EXPECT_EQ(Bytes(b.begin() + 777, b.begin() + 784), Bytes(7, 0));

    auto again = make();
    SMyReadPrefsResult read = again->ReadPrefs();
    EXPECT_FALSE(read.runWizard);
    EXPECT_FALSE(read.askPresetConnect);
    EXPECT_EQ(read.record.visibleWindows, 0x09);
    EXPECT_EQ(read.record.mainWindow, (SMyRect{10, 20, 300, 400}));
    EXPECT_EQ(read.record.usersColumnPercents, (std::array<uint8_t, 2>{25, 75}));
    EXPECT_EQ(again->UserName(), QByteArray("Alice"));
    EXPECT_EQ(again->IconID(), 414);
    EXPECT_EQ(again->Counters(), prefs->Counters());
    EXPECT_EQ(again->FirewallText(), QByteArray("socks.example:1081"));
    // The text names its own port after the colon, so no separate port is given and the result is
    // 0. Text without a colon yields the default port instead.
    EXPECT_EQ(again->FirewallPort(), 0);
    EXPECT_EQ(again->Options(), prefs->Options());
}

// Covers values that do not come back as they were set: overlong text, a length byte that is too
// large, and a color whose last number is too small.
TEST_F(PrefsFile, StoredValuesReadBackAsThePartSays) {
    auto prefs = make();
    prefs->ReadPrefs();
    prefs->SetIconID(200);
    prefs->SetFirewallText(QByteArray(200, 'f'));
    // The last number decides whether a color is kept. With 4 the whole color comes back as the
    // default, with 5 it comes back as stored, so 5 is the lowest accepted value tested here.
    prefs->Options().colors[kColorPublicChat] = {1, 2, 3, 4, 5, 6, 4};
    prefs->Options().colors[kColorViewText] = {1, 2, 3, 4, 5, 6, 5};
    prefs->WritePrefs(SMyPrefsWindowState());
    QByteArray file = fileBytes();
    EXPECT_EQ(uint8_t(file[561]), 127) << "the firewall text is cut to 127";

    // A user name length byte beyond its field's limit keeps only the limit.
    file[344] = char(200);
    writeFile(file);

    auto again = make();
    again->ReadPrefs();
    EXPECT_EQ(again->IconID(), 200);
    EXPECT_EQ(again->FirewallText(), QByteArray(127, 'f'));
    EXPECT_EQ(again->FirewallPort(), CMyPreferences::kDefaultSocksPort);
    // The stored name is "unnamed", 7 letters, but the length byte now says 200. Reading stops at
    // the field's 31 characters, so it cannot run on into the fields behind the name.
    EXPECT_EQ(again->UserName().size(), 31);
    EXPECT_EQ(again->Options().colors[kColorPublicChat], SMyColorInfo::Default());
    EXPECT_EQ(again->Options().colors[kColorViewText], (SMyColorInfo{1, 2, 3, 4, 5, 6, 5}));
    EXPECT_EQ(again->Options().colors[kColorPrivateChat], SMyColorInfo::Default());
}

// A file is either usable as a record or ignored completely. The valid file holds the name "Bob",
// so finding "unnamed" afterwards shows that nothing was taken from a rejected file, even one that
// lacks just its last byte.
TEST_F(PrefsFile, UnusableFilesGiveFirstRunDefaults) {
    auto good = make();
    good->ReadPrefs();
    good->SetUserName(QByteArray("Bob"));
    good->WritePrefs(SMyPrefsWindowState());
    const QByteArray valid = fileBytes();

    QByteArray wrongVersion = valid;
    // The version is little-endian, so changing the first byte alone turns 7 into 6.
    wrongVersion[0] = 6;
    struct Case {
        const char* what;
        std::optional<QByteArray> content; // nothing: no file at all
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"783 bytes", valid.left(783)},
        {"version 6", wrongVersion},
    };
    for (const auto& c : cases) {
        // Removes the file left by the previous case; otherwise "missing" would depend on the
        // order of the table.
        QFile::remove(prefsPath());
        if (c.content) writeFile(*c.content);
        auto prefs = make();
        // Set to a value other than the expected 1, so the check below proves that ReadPrefs
        // itself applies the first-run style over whatever the object held.
        prefs->Options().filesWindowStyle = 0;
        SMyReadPrefsResult r = prefs->ReadPrefs();
        EXPECT_TRUE(r.runWizard) << c.what;
        EXPECT_EQ(r.record, SMyPrefs::FirstRunWindows()) << c.what;
        EXPECT_EQ(r.record.visibleWindows, 0x2F);
        EXPECT_EQ(r.record.tasksWindow, (SMyRect{64, 192, 320, 320}));
        EXPECT_EQ(prefs->UserName(), QByteArray("unnamed")) << c.what;
        EXPECT_EQ(prefs->IconID(), 414) << c.what;
        EXPECT_EQ(prefs->Options().filesWindowStyle, 1) << c.what;
        EXPECT_EQ(prefs->Options().newsWindowStyle, 2) << c.what;
        EXPECT_TRUE(prefs->Options().dontSaveCookies) << c.what;
        EXPECT_TRUE(prefs->Options().queueFileTransfers) << c.what;
    }

    // Exactly the record, without sections, is still a usable file.
    writeFile(valid.left(784));
    auto recordOnly = make();
    EXPECT_FALSE(recordOnly->ReadPrefs().runWizard);
    EXPECT_EQ(recordOnly->UserName(), QByteArray("Bob"));
}

TEST_F(PrefsFile, HandEditedIconFallsBackTo414AndKeepsTheRest) {
    auto prefs = make();
    prefs->ReadPrefs();
    prefs->SetUserName(QByteArray("Carol"));
    prefs->SetIconID(128);
    prefs->WritePrefs(SMyPrefsWindowState());
    QByteArray file = fileBytes();
    // Flips bit 1 of the masked icon's low byte. Unmasked it would read as 130 instead of 128, but
    // the check value no longer matches, so the icon falls back to 414. Damage here costs the icon
    // alone: the name is kept and the wizard does not run.
    file[184] = char(file[184] ^ 0x02);
    writeFile(file);

    auto again = make();
    EXPECT_FALSE(again->ReadPrefs().runWizard);
    EXPECT_EQ(again->IconID(), 414);
    EXPECT_EQ(again->UserName(), QByteArray("Carol"));
}

namespace {

// Stands in for the owner of the tracker section. It records what it was given, counts the
// requests for defaults, and can be told to fail on reading or writing.
struct FakeTracker : CMyPrefsTrackerSection {
    QByteArray seen;
    uint16_t width1 = 0, width2 = 0;
    std::size_t consume = 0;
    bool failRead = false, failWrite = false;
    int defaults = 0, expanded = 0;
    // The return value is the number of bytes used and decides where the id list begins. The bytes
    // are copied into seen, so they stay valid after the caller's buffer is gone, and they are
    // recorded before a failure so a test can inspect them either way.
    std::size_t ReadPrefs(const uint8_t* data, std::size_t size, uint16_t w1, uint16_t w2) override {
        seen = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        width1 = w1;
        width2 = w2;
        if (failRead) __Fail(1, 9);
        return consume;
    }
    QByteArray WritePrefs() override {
        if (failWrite) __Fail(4, 101);
        return QByteArray("TRK");
    }
    // Both bytes of each width differ, so a wrong byte order in the record would be noticed.
    void GetTabs(uint16_t& w1, uint16_t& w2) override {
        w1 = 0x0102;
        w2 = 0x0304;
    }
    void SetDefaultTracker() override { ++defaults; }
    void ExpandDefaultTracker() override { ++expanded; }
};

struct FakeHttpIds : CMyPrefsHttpIDSection {
    QByteArray seen;
    bool ReadData(const uint8_t* data, std::size_t size) override {
        seen = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        return true;
    }
    QByteArray WriteData() override { return QByteArray("IDS"); }
};

} // namespace

// Follows both sections from write to read. The fakes are declared before the preferences objects
// and so outlive them, which matters because those objects use them through pointers.
TEST_F(PrefsFile, SectionsGoToTheirOwnersAtTheRightOffsets) {
    FakeTracker tracker;
    FakeHttpIds ids;
    auto prefs = make();
    prefs->SetTrackerSection(&tracker);
    prefs->SetHttpIDSection(&ids);
    prefs->ReadPrefs();
    EXPECT_EQ(tracker.defaults, 1) << "first run: the tracker takes its defaults";
    prefs->WritePrefs(SMyPrefsWindowState());
    QByteArray file = fileBytes();
    EXPECT_EQ(file.mid(784), QByteArray("TRKIDS"));
    // Width 1 is 0x0102 and begins with its low byte 0x02 at 773; width 2 is 0x0304 and ends with
    // its high byte 0x03 at 776.
    EXPECT_EQ(uint8_t(file[773]), 0x02);
    EXPECT_EQ(uint8_t(file[776]), 0x03);

    // The tracker is handed everything after the record, "TRKIDS", and reports 3 bytes used. The
    // id list therefore receives the rest, "IDS".
    tracker.consume = 3;
    tracker.defaults = 0;
    auto again = make();
    again->SetTrackerSection(&tracker);
    again->SetHttpIDSection(&ids);
    EXPECT_FALSE(again->ReadPrefs().runWizard);
    EXPECT_EQ(tracker.seen, QByteArray("TRKIDS"));
    EXPECT_EQ(tracker.width1, 0x0102);
    EXPECT_EQ(tracker.width2, 0x0304);
    EXPECT_EQ(ids.seen, QByteArray("IDS"));
    EXPECT_EQ(tracker.defaults, 0);

    // A damaged tracker section: defaults for the tracker, the record is still used.
    tracker.failRead = true;
    auto damaged = make();
    damaged->SetTrackerSection(&tracker);
    damaged->SetHttpIDSection(&ids);
    EXPECT_FALSE(damaged->ReadPrefs().runWizard);
    EXPECT_EQ(tracker.defaults, 1);
    EXPECT_EQ(ids.seen, QByteArray("TRKIDS")) << "the id list is then looked for right after the record";

    // A tracker that cannot write its section leaves an empty one, and the id list still follows.
    tracker.failWrite = true;
    damaged->WritePrefs(SMyPrefsWindowState());
    // The 30-byte empty section keeps the layout readable: a later read can step over it and still
    // find the id list.
    EXPECT_EQ(fileBytes().mid(784), UPrefsFile::EmptyTrackerSection() + QByteArray("IDS"));
}

// With no owner set, well-formed sections are held as raw bytes and written back unchanged, so
// saving the preferences does not lose a user's trackers or ids.
TEST_F(PrefsFile, SectionsWithoutOwnersAreKeptAsRead) {
    auto prefs = make();
    prefs->ReadPrefs();
    prefs->WritePrefs(SMyPrefsWindowState());
    QByteArray record = fileBytes().left(784);

    // One tracker (login, password, address, name, reserved; flag 1) and a version 2 id list of one line.
    QByteArray tracker("\x00\x00\x00\x03", 4);
    tracker +=
        QByteArray(8, '\0') + QByteArray("\x00\x01\x00\x02\x00\x03\x00\x04", 8) + QByteArray("\x00\x01", 2);
    // The lengths are passed explicitly because the literals contain zero bytes, which would
    // otherwise end the string. The entry is 14 bytes of length-prefixed text, with an empty
    // password and reserved field, plus 4 bytes, so the section size becomes 30 + 18 = 48.
    QByteArray entry = QByteArray("\x02me\x00\x04host\x03One\x00", 14) + QByteArray("\x00\x01\x00\x00", 4);
    QByteArray size(4, '\0');
    size[3] = char(30 + entry.size());
    tracker += size + QByteArray("\x00\x00\x00\x01", 4) + entry;
    QByteArray ids = QByteArray("\x00\x02\x00\x00\x00\x01", 6) + QByteArray("\x07VT-A: 1", 8);
    record[773] = 9; // tracker column width 1
    writeFile(record + tracker + ids);

    auto again = make();
    EXPECT_FALSE(again->ReadPrefs().runWizard);
    again->WritePrefs(SMyPrefsWindowState());
    QByteArray written = fileBytes();
    EXPECT_EQ(written.mid(784), tracker + ids);
    EXPECT_EQ(uint8_t(written[773]), 9);

    // Damaged sections are dropped and written empty.
    QByteArray badTracker = tracker;
    // Rejecting the tracker section also loses its length, so the intact id list behind it can no
    // longer be located. Both sections are then written empty.
    badTracker[3] = 2; // version 2
    writeFile(record + badTracker + ids);
    auto third = make();
    EXPECT_FALSE(third->ReadPrefs().runWizard);
    third->WritePrefs(SMyPrefsWindowState());
    EXPECT_EQ(fileBytes().mid(784), UPrefsFile::EmptyTrackerSection() + UPrefsFile::EmptyHttpIDSection());
}

// The two functions report bad input differently: TrackerSectionExtent fails with an SError of
// code 9, HttpIDSectionExtent returns no value. Bytes after a complete section are left out of the
// extent.
TEST(PrefsSectionExtent, TrackerAndIdListBounds) {
    auto extentOf = [](const QByteArray& b) {
        return UPrefsFile::TrackerSectionExtent(reinterpret_cast<const uint8_t*>(b.constData()),
                                                std::size_t(b.size()));
    };
    QByteArray empty = UPrefsFile::EmptyTrackerSection();
    EXPECT_EQ(extentOf(empty + QByteArray("tail")), 30u);
    QByteArray huge = empty;
    // Byte 26 is the high byte of the big-endian count, so the count becomes 0xFF000000. It has to
    // be checked against the bytes present before it is relied on.
    huge[26] = char(0xFF); // four billion trackers in 30 bytes
    try {
        extentOf(huge);
        ADD_FAILURE() << "a count past the end must fail";
    } catch (const SError& e) {
        EXPECT_EQ(e.code, 9);
    }
    try {
        extentOf(empty.left(29));
        ADD_FAILURE() << "a short section must fail";
    } catch (const SError& e) {
        EXPECT_EQ(e.code, 9);
    }

    auto idExtent = [](const QByteArray& b) {
        return UPrefsFile::HttpIDSectionExtent(reinterpret_cast<const uint8_t*>(b.constData()),
                                               std::size_t(b.size()));
    };
    // A version 2 list has a 6-byte header and one length byte per line: 6 + 1 + 2 = 9 for "ab".
    // Version 1 uses a 4-byte and then a 2-byte length: 6 + 4 + 2 + 2 + 1 = 15. The last case
    // claims 4294967295 bytes with two left. The literals are split before "ab" because a and b
    // are hex digits and would join the escape.
    struct Case {
        QByteArray bytes;
        std::optional<std::size_t> extent;
    } cases[] = {
        {QByteArray("\x00\x02\x00\x00\x00\x01\x02"
                    "ab",
                    9),
         9},
        {QByteArray("\x00\x02\x00\x00\x00\x01\x02"
                    "ab--",
                    11),
         9},
        {QByteArray("\x00\x02\x00\x00\x00\x00", 6), std::nullopt},     // no lines
        {QByteArray("\x00\x03\x00\x00\x00\x01\x00", 7), std::nullopt}, // another version
        {QByteArray("\x00\x02\x00\x00\x00\x02\x02"
                    "ab",
                    9),
         std::nullopt},                                                              // a line missing
        {QByteArray("\x00\x02\x00\x00", 4), std::nullopt},                           // short
        {QByteArray("\x00\x01\x00\x00\x00\x01\x00\x00\x00\x02xy\x00\x01z", 15), 15}, // version 1 record
        {QByteArray("\x00\x01\x00\x00\x00\x01\xFF\xFF\xFF\xFFxy", 12), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idExtent(c.bytes), c.extent) << c.bytes.toHex().constData();
}

// A save has to replace the file completely or leave it untouched. Two different failures are
// provoked, and after each one the old bytes must still be there.
TEST_F(PrefsFile, FailedWriteLeavesThePreviousFile) {
    auto prefs = make();
    prefs->ReadPrefs();
    prefs->SetUserName(QByteArray("Keep me"));
    prefs->WritePrefs(SMyPrefsWindowState());
    const QByteArray before = fileBytes();
    ASSERT_EQ(before.size(), 820);

    // A file size limit fails the write the way a full disk does.
    prefs->SetUserName(QByteArray("Lost"));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. It is ignored before
    // the limit is lowered, so the write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 100 bytes is far below the 820 needed, so the write fails partway. Only the soft limit is
    // lowered, because an ordinary user could not raise the hard limit again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        prefs->WritePrefs(SMyPrefsWindowState());
    } catch (const SError&) {
        failed = true;
    }
    // The limit applies to the whole process, so it is restored before the checks, whose output
    // may itself go to a file. For the same reason the failure is noted in a flag and tested
    // afterwards.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed) << "the error is passed on";
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(QDir(data()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Vantrel Prefs")})
        << "no temporary file is left behind";

    // The same with a folder that cannot be written to (permissions do not stop the superuser).
    if (geteuid() != 0) {
        QByteArray folder = QFile::encodeName(data());
        // Without write permission on the folder no new file can be created in it. The permission
        // is given back right after the attempt, so that the temporary directory can be removed at
        // the end.
        ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        EXPECT_THROW(prefs->WritePrefs(SMyPrefsWindowState()), SError);
        ::chmod(folder.constData(), 0755);
        EXPECT_EQ(fileBytes(), before);
    }
}

// An ordinary file occupies the path of the data folder, so the folder cannot be created. Reading
// treats that as a first run and does not throw, while writing reports a file system error,
// because there the user's settings would be lost.
TEST_F(PrefsFile, DataFolderThatIsAFileFailsCleanly) {
    QFile blocker(data());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto prefs = make();
    EXPECT_TRUE(prefs->ReadPrefs().runWizard);
    try {
        prefs->WritePrefs(SMyPrefsWindowState());
        ADD_FAILURE() << "writing into a file must fail";
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, ErrClass::FileSystem);
    }
}
