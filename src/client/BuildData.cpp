/*
 * Turns a binary settings image into SMyBuildSettings and chooses the default trackers. Read
 * locates the file and passes its bytes to Parse, which checks the header and copies fields out by
 * fixed offset. The present flag set by Parse later tells DefaultTrackerList whether the file's
 * list or the built-in one counts.
 */
#include "client/BuildData.h"

#include "base/SError.h"
#include "client/PrefsFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// A length-prefixed string kept in a fixed field of `fieldSize` bytes.
QByteArray fieldText(const uint8_t* p, std::size_t fieldSize) {
    // A length byte too large for the field is cut down: 200 in a 64-byte field gives 63, so the
    // copy stays inside the field.
    int len = std::min<int>(p[0], int(fieldSize) - 1);
    return QByteArray(reinterpret_cast<const char*>(p + 1), len);
}

uint32_t getU32BE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

const QString kFileName = QStringLiteral("Build Data");

} // namespace

std::optional<SMyBuildSettings> UBuildData::Parse(const uint8_t* data, std::size_t size) {
    if (!data || size < kHeaderSize) return std::nullopt;
    if (std::memcmp(data, "vtag", 4) != 0 || data[4] != 0 || data[5] != 1) return std::nullopt;

    SMyBuildSettings s;
    s.present = true;
    s.announcePresetServer = data[16] != 0;
    s.offerPresetConnect = data[17] != 0;
    s.value = getU32BE(data + 20);
    // The three 64-byte texts start at 24, 88 and 152 and end at 216, the size checked above.
    s.aboutText = fieldText(data + 24, 64);
    s.presetName = fieldText(data + 88, 64);
    s.presetAddress = fieldText(data + 152, 64);

    // The header alone is enough; the tracker list simply stays empty.
    if (size < kHeaderSize + 4) return s;
    uint32_t count = getU32BE(data + kHeaderSize);
    if (count < 1 || count > 255) return s;
    std::size_t pos = kHeaderSize + 4;
    // pos never passes size, so the unsigned subtraction cannot wrap. An image of 400 bytes leaves
    // 180 after the count: one entry of 128 is read, and the remaining 52 end the loop.
    for (uint32_t i = 0; i < count && size - pos >= kTrackerEntrySize; ++i, pos += kTrackerEntrySize)
        s.defaultTrackers.push_back({fieldText(data + pos, 64), fieldText(data + pos + 64, 64)});
    return s;
}

SMyBuildSettings UBuildData::Read(const QString& dataFolder, const QString& programFolder) {
    try {
        UPrefsFile::MakeFolder(dataFolder);
        QString path = QDir(dataFolder).filePath(kFileName);
        if (!QFile::exists(path) && !programFolder.isEmpty()) {
            QString beside = QDir(programFolder).filePath(kFileName);
            // A build ships the file beside the program; it belongs with the other data files. When it
            // cannot be moved it is still read where it is.
            if (QFile::exists(beside) && !QFile::rename(beside, path)) path = beside;
        }
        QByteArray bytes = UPrefsFile::ReadFile(path, qint64(kMaxFileSize));
        if (auto parsed =
                Parse(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())))
            return *parsed;
    } catch (const SError&) {
    }
    return {};
}

std::vector<SMyDefaultTracker> UBuildData::BuiltInTrackers() {
    return {
        {QByteArray("Featured Servers"), QByteArray("featured.tracker.vantrel.net")},
        {QByteArray("Technology &Internet"), QByteArray("tech.tracker.vantrel.net")},
        {QByteArray("Music"), QByteArray("music.tracker.vantrel.net")},
        {QByteArray("Digital Art"), QByteArray("art.tracker.vantrel.net")},
        {QByteArray("Games"), QByteArray("games.tracker.vantrel.net")},
    };
}

std::vector<SMyDefaultTracker> UBuildData::DefaultTrackerList(const SMyBuildSettings& settings) {
    // A file that was read but lists no trackers gives an empty list, not the built-in one.
    return settings.present ? settings.defaultTrackers : BuiltInTrackers();
}
