// Path data, legal local names, listing entries, the listing cache and model: checked against bytes
// written out by hand from the layouts, not against our own writer.
#include "base/ByteOrder.h"
#include "files/FileList.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"

#include <gtest/gtest.h>

namespace {

// Packs the first four characters into a code with the first one in the top byte: "MP3 " gives
// 0x4D503320. The literal must hold at least four characters.
uint32_t GetU32BEOf(const char* code) {
    return GetU32BE(code);
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

TEST(PathData, MakeParentAndTarget) {
    // One level "Uploads": count 1, reserved 0, length 7, the name.
    const QByteArray one = UFileSys::MakePathData({}, "Uploads");
    // The bytes add up to 2 for the count, 2 reserved, 1 for the length and 7 for the name, hence
    // the 12 checked next.
    EXPECT_EQ(one, Hex("0001") + Hex("0000") + Hex("07") + "Uploads");
    EXPECT_EQ(one.size(), 12);
    const QByteArray two = UFileSys::MakePathData(one, "Mine");
    // Adding a level raises the count from 1 to 2 and appends 2 reserved bytes, a length byte and
    // the name: 12 + 2 + 1 + 4 = 19 bytes.
    EXPECT_EQ(two, Hex("0002") + Hex("000007") + "Uploads" + Hex("000004") + "Mine");
    // An empty name gives an empty result, not a copy of the parent, so a caller must not take the
    // result for a valid path to the parent.
    EXPECT_TRUE(UFileSys::MakePathData(one, {}).isEmpty());

    // Taking the parent undoes MakePathData exactly: the last level goes and the count drops back
    // to 1, so the bytes match and can serve as a lookup key.
    EXPECT_EQ(UFileSys::GetParentPathData(two), one);
    EXPECT_TRUE(UFileSys::GetParentPathData(one).isEmpty()); // the root
    EXPECT_EQ(UFileSys::GetPathTargetName(two), "Mine");
    // The size up to level 1 is 2 + 3 + 7 = 12. Asking for 9 levels when there are two stops at
    // the end of the path, 19 bytes.
    EXPECT_EQ(UFileSys::GetPathSize(two, 1), 12u);
    EXPECT_EQ(UFileSys::GetPathSize(two, 9), uint32_t(two.size()));
}

TEST(PathData, MalformedPathsGiveNoName) {
    EXPECT_TRUE(UFileSys::GetPathTargetName(Hex("0001000005") + "ab").isEmpty()); // name runs past the end
    EXPECT_TRUE(UFileSys::GetPathTargetName(Hex("00000000000000")).isEmpty());    // no levels
    EXPECT_TRUE(UFileSys::GetPathTargetName(Hex("00010000")).isEmpty());          // under 6 bytes
    // A count larger than the levels present measures only what is there.
    EXPECT_EQ(UFileSys::GetPathSize(Hex("0005000001") + "a", 5), 6u);
}

// Leading slashes make no level, and text of slashes alone is the root. A doubled slash inside the
// text does make one: "a//b" has three levels, the middle one of length 0.
TEST(PathData, FromSlashSeparatedText) {
    struct Case {
        const char* text;
        QByteArray expected;
    } cases[] = {
        {"", {}},
        {"///", {}},
        {"/Public/Music", Hex("0002000006") + "Public" + Hex("000005") + "Music"},
        {"a/../b", Hex("0002000001") + "a" + Hex("000001") + "b"}, // ".." is dropped, not resolved
        {"a//b", Hex("0003000001") + "a" + Hex("000000") + Hex("000001") + "b"},
        {"My%20Song", Hex("0001000009") + "My%20Song"}, // no percent-decoding
    };
    for (const Case& c : cases)
        EXPECT_EQ(UFileSys::ConvertUrlToPathData(c.text), c.expected) << c.text;
    // A component is cut to 255 bytes; levels that would pass the limit are left off.
    EXPECT_EQ(UFileSys::ConvertUrlToPathData(QByteArray(300, 'x')).size(), 2 + 3 + 255);
    // With a limit of 10 bytes "aaaa" needs 2 + 3 + 4 = 9 and fits. "bbbb" would bring it to 16,
    // so it is left off and the count says 1.
    EXPECT_EQ(UFileSys::ConvertUrlToPathData("aaaa/bbbb", 10), Hex("0001000004") + "aaaa");
}

TEST(PathData, ValidateFilePathRewritesEveryLevelAndRefusesHugePaths) {
    // Both levels need a change, for different reasons: a leading dot in the first, a colon in the
    // second. The path is edited in place, and since one byte replaces one byte the length bytes
    // stay right.
    QByteArray path = UFileSys::MakePathData(UFileSys::MakePathData({}, ".hidden"), "a:b");
    UFileSys::ValidateFilePath(path);
    EXPECT_EQ(path, UFileSys::MakePathData(UFileSys::MakePathData({}, "-hidden"), "a-b"));
    // A path of 2049 bytes raises an error instead of being shortened. FAIL in the try block
    // reports the case where nothing is thrown.
    QByteArray huge(2049, 'x');
    try {
        UFileSys::ValidateFilePath(huge);
        FAIL() << "no error";
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, 1);
        EXPECT_EQ(e.code, 11);
    }
}

// Each offending byte becomes one "-". Position matters for dots and spaces: the dot in ".profile"
// and the last two bytes of "name. " are replaced.
TEST(LocalNames, ValidateFileName) {
    struct Case {
        QByteArray in, out;
    } cases[] = {
        {".profile", "-profile"},
        {"name. ", "name--"},
        {"a:b?c", "a-b-c"},
        {"   ", "---"},
        {QByteArray("x\x01y/z\\w|v*u\"t<s>r", 17), "x-y-z-w-v-u-t-s-r"},
        // Mac Roman accented letters (0x81, 0x8D..0x90, 0x9D, 0x9E) stay letters.
        {"\x81\x8D\x8E\x8F\x90\x9D\x9E", "\x81\x8D\x8E\x8F\x90\x9D\x9E"},
        {"..", "--"},
    };
    for (const Case& c : cases) {
        // ValidateFileName edits its argument, so it gets a copy and the input stays available for
        // the size check.
        QByteArray name = c.in;
        UFileSys::ValidateFileName(name);
        EXPECT_EQ(name, c.out) << c.in.toHex().constData();
        EXPECT_EQ(name.size(), c.in.size());
    }
}

TEST(LocalNames, ServerNamesBecomeLegalUtf8WithRoomForThePartialEnding) {
    // 0x8E is "é" in Mac Roman, so this checks the decoding as well as the legality of the name.
    EXPECT_EQ(UFileSys::LocalNameFromServerName("Caf\x8E.txt"), QStringLiteral("Café.txt"));
    EXPECT_EQ(UFileSys::LocalNameFromServerName("."), QStringLiteral("-"));
    // An empty server name still gives a usable local name.
    EXPECT_EQ(UFileSys::LocalNameFromServerName(""), QStringLiteral("-"));
    EXPECT_EQ(UFileSys::LocalNameFromServerName("a/b"), QStringLiteral("a-b"));
    // 255 Mac Roman letters of two UTF-8 bytes each: shortened so NAME.vpf stays within 255 bytes.
    const QString longName = UFileSys::LocalNameFromServerName(QByteArray(255, '\x8E'));
    // The ending ".vpf" takes 4 bytes, which leaves 251 for the name. At two bytes a letter 125
    // letters fit, 250 bytes, so the lower bound shows that no more was cut than needed.
    EXPECT_LE((longName + QStringLiteral(".vpf")).toUtf8().size(), 255);
    EXPECT_GE(longName.toUtf8().size(), 250);
    EXPECT_EQ(UFileSys::LocalNameFromServerName(QByteArray(255, 'a')).size(), 251);
}

// Builds one listing entry: type, creator, size, 6 zero bytes, a two-byte name length and the
// name, so 20 bytes come before the name. A declaredLength of 0 or more replaces the true length,
// which lets a test announce more bytes than it supplies.
QByteArray Entry(const char* type, const char* creator, uint32_t size, const QByteArray& name,
                 int declaredLength = -1) {
    // The explicit length 4 keeps zero bytes, so "\0\0\0\0" works as a creator.
    QByteArray e = QByteArray(type, 4) + QByteArray(creator, 4);
    // Eight hex digits become four bytes, high byte first: 12 turns into "0000000c" and then 00 00
    // 00 0C.
    e += QByteArray::fromHex(QByteArray::number(size, 16).rightJustified(8, '0'));
    e += QByteArray(6, '\0');
    const int length = declaredLength < 0 ? int(name.size()) : declaredLength;
    e += char(length >> 8);
    e += char(length & 0xFF);
    return e + name;
}

TEST(Listing, EntriesBecomeItemsWithIconsInNameOrder) {
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo,
                         Entry("MP3 ", "MAmp", 3000000000u, "song.mp3"));
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo, Entry("fldr", "\0\0\0\0", 12, "My Drop Box"));
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo, Entry("fldr", "\0\0\0\0", 3, "Apps"));
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo, Entry("alis", "VTLC", 0, "ABC"));
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo, Entry("????", "????", 5, "ab"));
    // A field of another kind among the entries makes no item: six fields go in and five items
    // come out.
    UFieldData::AddField(fields.get(), Field_ErrorText, "ignored");
    const std::vector<SMyFileItem> items = ReadFileList(fields.get());
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].name, "ab"); // "ab" before "ABC": equal prefix, shorter first
    EXPECT_EQ(items[1].name, "ABC");
    // Case is ignored in the order. By byte value "My Drop Box" would come before "ab", since
    // capitals have the lower codes.
    EXPECT_EQ(items[2].name, "Apps");
    EXPECT_EQ(items[3].name, "My Drop Box");
    EXPECT_EQ(items[4].name, "song.mp3");
    EXPECT_EQ(items[0].icon, 400);
    EXPECT_EQ(items[1].icon, 422);
    EXPECT_EQ(items[2].icon, 401);
    // Both folders have type "fldr" and a zero creator, yet one shows 421 and the other 401, so
    // the type alone does not settle the icon.
    EXPECT_EQ(items[3].icon, 421);
    EXPECT_EQ(items[4].icon, 424);
    EXPECT_EQ(items[4].size, 3000000000u); // 2 GiB and more stay positive
    // A folder's number is put in parentheses and a size of 0 becomes "-". For the song 3000000000
    // / 1048576 is 2861.02, shown as whole megabytes.
    EXPECT_EQ(FileSizeText(items[2]), "(3)");
    EXPECT_EQ(FileSizeText(items[1]), "-");
    EXPECT_EQ(FileSizeText(items[4]), "2861M");
}

TEST(Listing, LongNamesAreCutAndDamagedEntriesRefused) {
    SMyFileItem item;
    // The entry itself is sound, with 300 declared and 300 supplied. The name is cut to 255 bytes
    // and the entry accepted.
    ASSERT_TRUE(ParseFileListEntry(Entry("TEXT", "ttxt", 1, QByteArray(300, 'n'), 300), item));
    EXPECT_EQ(item.name.size(), 255);
    EXPECT_EQ(item.icon, 404);
    // A name length beyond the bytes received is damage.
    EXPECT_FALSE(ParseFileListEntry(Entry("TEXT", "ttxt", 1, "abc", 40), item));
    // 19 bytes is one less than the fixed part of an entry.
    EXPECT_FALSE(ParseFileListEntry(QByteArray(19, 'x'), item));
    TFieldDataPtr fields(UFieldData::New());
    // ParseFileListEntry reports damage by returning false; ReadFileList turns that into an
    // exception, so one bad entry refuses the whole listing.
    UFieldData::AddField(fields.get(), Field_FileNameWithInfo, Entry("TEXT", "ttxt", 1, "abc", 40));
    try {
        ReadFileList(fields.get());
        FAIL() << "no error";
    } catch (const SError& e) {
        EXPECT_EQ(e.code, FileErr::DamagedListing);
    }
}

TEST(Listing, TypeCodesToIcons) {
    const std::pair<const char*, int> cases[] = {{"Mp3 ", 424}, {"MooV", 425}, {"GIFf", 406}, {"SITD", 403},
                                                 {"ZIP ", 426}, {"APPL", 407}, {"SWFL", 427}, {"VTbm", 408},
                                                 {"VTft", 402}, {"SegN", 409}, {"TEXT", 404}, {"dImg", 423},
                                                 {"ttro", 405}, {"text", 400}};
    for (const auto& [code, icon] : cases)
        EXPECT_EQ(VantrelFileTypeToIcon(GetU32BEOf(code)), icon) << code;
}

TEST(Listing, CacheKeepsThirtyFirstInFirstOut) {
    CMyCacheList cache;
    auto pathOf = [](int i) { return UFileSys::MakePathData({}, "f" + QByteArray::number(i)); };
    for (int i = 0; i < 30; ++i)
        cache.Add(pathOf(i), "fields" + QByteArray::number(i));
    QByteArray fields;
    ASSERT_TRUE(cache.GetUnchanged(pathOf(0), fields)); // used: does not move it
    // The 31st entry pushes out the first one added, f0, although it was read just before. The
    // empty path is the root's key and as valid as the others.
    cache.Add({}, "root");
    EXPECT_EQ(cache.Count(), 30u);
    EXPECT_EQ(cache.Find(pathOf(0)), nullptr);
    ASSERT_TRUE(cache.GetUnchanged({}, fields));
    EXPECT_EQ(fields, "root");

    // A path marked changed is no longer served until Add stores fresh fields for it.
    cache.SetChanged(pathOf(5));
    EXPECT_FALSE(cache.GetUnchanged(pathOf(5), fields));
    cache.Add(pathOf(5), "new");
    ASSERT_TRUE(cache.GetUnchanged(pathOf(5), fields));
    EXPECT_EQ(fields, "new");
    EXPECT_EQ(cache.Count(), 30u);
}

TEST(Listing, ModelRoles) {
    CMyFileListModel model({});
    SMyFileItem song;
    song.type = GetU32BEOf("MP3 ");
    song.creator = GetU32BEOf("MAmp");
    song.size = 2048;
    song.name = "Caf\x8E.mp3";
    song.icon = 424;
    SMyFileItem folder;
    folder.type = GetU32BEOf("fldr");
    folder.size = 4;
    folder.name = "Docs";
    folder.icon = 401;
    // "Caf..." would sort before "Docs", yet the song is read back as row 1: the model keeps the
    // order it is given, and sorting is left to ReadFileList.
    model.SetContent({folder, song});
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex row = model.index(1);
    EXPECT_EQ(model.data(row, CMyFileListModel::NameRole).toString(), QStringLiteral("Café.mp3"));
    // The raw name keeps the server's bytes, 0x8E included, while NameRole gives decoded text.
    EXPECT_EQ(model.data(row, CMyFileListModel::RawNameRole).toByteArray(), song.name);
    EXPECT_EQ(model.data(row, CMyFileListModel::KindRole).toInt(), CMyFileListModel::File);
    EXPECT_EQ(model.data(model.index(0), CMyFileListModel::KindRole).toInt(), CMyFileListModel::Folder);
    EXPECT_EQ(model.data(row, CMyFileListModel::SizeRole).toUInt(), 2048u);
    EXPECT_EQ(model.data(row, CMyFileListModel::TypeRole).toString(), QStringLiteral("MP3 "));
    EXPECT_EQ(model.data(row, CMyFileListModel::CreatorRole).toString(), QStringLiteral("MAmp"));
    EXPECT_EQ(model.data(row, CMyFileListModel::IconRole).toInt(), 424);
    EXPECT_EQ(model.data(model.index(0), CMyFileListModel::SizeTextRole).toString(), QStringLiteral("(4)"));
    EXPECT_FALSE(model.data(row, CMyFileListModel::ChangedRole).toBool());
    // The mark is set on the model as a whole and read through a row's role.
    model.SetChanged(true);
    EXPECT_TRUE(model.data(row, CMyFileListModel::ChangedRole).toBool());
    // The search ignores case and returns a row, or -1 when nothing matches.
    EXPECT_EQ(model.FindItem("docs"), 0);
    EXPECT_EQ(model.FindItem("none"), -1);
}

} // namespace
