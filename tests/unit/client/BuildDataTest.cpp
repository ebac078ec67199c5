// "Build Data": the build settings and default trackers, bad files, and what start-up does with them.

#include "client/BuildData.h"
#include "client/Prefs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

namespace {

// A "Build Data" image laid out by hand: magic, version, flags, value, three texts, count, entries.
QByteArray buildData(uint32_t count, int entries, bool flagA = true, bool flagB = true) {
    // The header is 216 bytes: the three text fields start at 24, 88 and 152 and are 64 bytes
    // wide, so the last ends at 216, where the tracker count begins. Zero filling covers the gaps
    // and the unused tail of the texts.
    QByteArray b(216, '\0');
    // The length is spelled out because the version bytes contain a zero, at which a string copy
    // would stop.
    std::memcpy(b.data(), "vtag\x00\x01", 6);
    b[16] = flagA ? 1 : 0;
    // A flag byte of 7 checks that a value other than 1 also reads as true.
    b[17] = flagB ? 7 : 0;
    std::memcpy(b.data() + 20, "\xDE\xAD\xBE\xEF", 4);
    // Texts are stored as a length byte followed by the characters, without a terminator, which
    // leaves room for 63 characters in a field.
    auto text = [&b](int offset, const char* s) {
        b[offset] = char(std::strlen(s));
        std::memcpy(b.data() + offset + 1, s, std::strlen(s));
    };
    text(24, "Harbor build");
    text(88, "Harbor");
    text(152, "harbor.example:5600");
    // The count is written high byte first and is independent of the entries that follow, so a
    // test can claim more or fewer trackers than the image holds.
    b += char(count >> 24);
    b += char(count >> 16);
    b += char(count >> 8);
    b += char(count);
    for (int i = 0; i < entries; ++i) {
        // An entry is two 64-byte fields, the name at 0 and the address at 64, in the same form as
        // the header texts.
        QByteArray entry(128, '\0');
        QByteArray name = "Tracker " + QByteArray::number(i);
        QByteArray address = "t" + QByteArray::number(i) + ".example";
        entry[0] = char(name.size());
        std::memcpy(entry.data() + 1, name.constData(), size_t(name.size()));
        entry[64] = char(address.size());
        std::memcpy(entry.data() + 65, address.constData(), size_t(address.size()));
        b += entry;
    }
    return b;
}

std::optional<SMyBuildSettings> parse(const QByteArray& b) {
    return UBuildData::Parse(reinterpret_cast<const uint8_t*>(b.constData()), std::size_t(b.size()));
}

} // namespace

TEST(BuildData, ParsesSettingsAndTrackers) {
    auto s = parse(buildData(2, 2));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->present);
    EXPECT_TRUE(s->announcePresetServer);
    EXPECT_TRUE(s->offerPresetConnect);
    EXPECT_EQ(s->value, 0xDEADBEEFu);
    EXPECT_EQ(s->aboutText, QByteArray("Harbor build"));
    EXPECT_EQ(s->presetName, QByteArray("Harbor"));
    EXPECT_EQ(s->presetAddress, QByteArray("harbor.example:5600"));
    ASSERT_EQ(s->defaultTrackers.size(), 2u);
    EXPECT_EQ(s->defaultTrackers[1], (SMyDefaultTracker{QByteArray("Tracker 1"), QByteArray("t1.example")}));
    EXPECT_EQ(UBuildData::DefaultTrackerList(*s), s->defaultTrackers);
}

// Counts of 0, 256 and 2^32-1 give no trackers although two entries follow, while 255 is accepted
// and reading stops after the three that are there. The half entry case cuts the image at 216 + 4
// + 256 + 64 = 540 bytes, so two whole entries remain.
TEST(BuildData, TrackerCountsAndTruncation) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::size_t trackers;
    } cases[] = {
        {"count 0", buildData(0, 2), 0},
        {"count 256", buildData(256, 2), 0},
        {"count 2^32-1", buildData(0xFFFFFFFF, 2), 0},
        {"count 255, three entries present", buildData(255, 3), 3},
        {"half an entry ends the list", buildData(3, 3).left(216 + 4 + 2 * 128 + 64), 2},
        {"no count at all", buildData(1, 0).left(216), 0},
        {"part of the count", buildData(1, 1).left(218), 0},
    };
    for (const auto& c : cases) {
        auto s = parse(c.bytes);
        ASSERT_TRUE(s) << c.what;
        // A missing or cut list does not spoil the header: the settings still count as present.
        EXPECT_TRUE(s->present) << c.what;
        EXPECT_EQ(s->defaultTrackers.size(), c.trackers) << c.what;
    }
}

TEST(BuildData, UnreadableFiles) {
    QByteArray wrongMagic = buildData(1, 1);
    wrongMagic[0] = 'V';
    QByteArray wrongVersion = buildData(1, 1);
    wrongVersion[5] = 2;
    QByteArray bigVersion = buildData(1, 1);
    // Together with the low byte 1 this makes version 257, which a reader looking at the low byte
    // alone would accept.
    bigVersion[4] = 1;
    for (const QByteArray& b :
         {QByteArray(), buildData(1, 1).left(215), wrongMagic, wrongVersion, bigVersion})
        EXPECT_FALSE(parse(b)) << b.left(8).toHex().constData();
    EXPECT_FALSE(UBuildData::Parse(nullptr, 300));
}

TEST(BuildData, OverlongTextsStayInTheirField) {
    QByteArray b = buildData(1, 1);
    b[88] = char(0xFF);           // preset name claims 255 bytes in a 64-byte field
    b[216 + 4 + 64] = char(0x80); // tracker address too
    auto s = parse(b);
    ASSERT_TRUE(s);
    // The claimed 255 is cut to 63, the field width less its length byte, so the text cannot run
    // into the next field. The address length 0x80 would be negative as a signed char and must be
    // cut to 63 as well.
    EXPECT_EQ(s->presetName.size(), 63);
    EXPECT_EQ(s->presetName.left(6), QByteArray("Harbor"));
    ASSERT_EQ(s->defaultTrackers.size(), 1u);
    EXPECT_EQ(s->defaultTrackers[0].address.size(), 63);
}

TEST(BuildData, BuiltInTrackersWhenThereIsNoFile) {
    std::vector<QByteArray> names;
    for (const auto& t : UBuildData::DefaultTrackerList(SMyBuildSettings())) {
        names.push_back(t.name);
        EXPECT_FALSE(t.address.isEmpty());
    }
    EXPECT_EQ(names,
              (std::vector<QByteArray>{QByteArray("Featured Servers"), QByteArray("Technology &Internet"),
                                       QByteArray("Music"), QByteArray("Digital Art"), QByteArray("Games")}));
}

TEST(BuildData, ReadMovesTheFileIntoDataAndNeverFails) {
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("Data"));
    EXPECT_EQ(UBuildData::Read(data, home.path()), SMyBuildSettings()) << "no file: cleared settings";
    EXPECT_TRUE(QFileInfo(data).isDir());

    QFile beside(home.filePath(QStringLiteral("Build Data")));
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.write(buildData(1, 1));
    // Closing flushes the file's buffer, so that Read finds the complete image on disk.
    beside.close();
    SMyBuildSettings s = UBuildData::Read(data, home.path());
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.defaultTrackers.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Build Data"))));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Build Data")));

    QFile garbage(data + QStringLiteral("/Build Data"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("not a build file");
    garbage.close();
    // A file with unreadable content gives the same cleared settings as no file at all, and
    // start-up goes on.
    EXPECT_EQ(UBuildData::Read(data, home.path()), SMyBuildSettings());
}

TEST(BuildData, PresetServerIsOfferedOnlyWithUsablePreferences) {
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("Data"));
    QDir().mkpath(data);
    QFile file(data + QStringLiteral("/Build Data"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(buildData(1, 1, /*flagA*/ false, /*flagB*/ true));
    file.close();

    CMyPreferences first(data, home.path());
    first.ReadCustomInfo();
    SMyReadPrefsResult r = first.ReadPrefs();
    EXPECT_TRUE(r.runWizard) << "a first start shows the wizard";
    EXPECT_FALSE(r.askPresetConnect) << "instead of asking";
    // Saving the preferences is what makes the later starts skip the wizard.
    first.WritePrefs(SMyPrefsWindowState());

    // Nothing is saved between the two runs, which shows that asking once does not use up the
    // question.
    for (int run = 0; run < 2; ++run) {
        CMyPreferences next(data, home.path());
        next.ReadCustomInfo();
        r = next.ReadPrefs();
        EXPECT_FALSE(r.runWizard);
        EXPECT_TRUE(r.askPresetConnect) << "every later start asks";
        // Clearing the options keeps the build settings but empties their tracker list.
        next.ClearOptions();
        EXPECT_TRUE(next.Options().buildSettings.present);
        EXPECT_TRUE(next.Options().buildSettings.defaultTrackers.empty());
    }
}
