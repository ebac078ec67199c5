/*
 * Turns the preferences into bytes and back, and does the disk work for such files. EncodeRecord
 * and DecodeRecord mirror each other field by field at fixed offsets, through helpers that build
 * numbers byte by byte and so do not depend on the host's byte order. The extent functions measure
 * how far a tracker or HTTP id section reaches from the start of the data they get, without
 * returning its contents. The file functions raise the system's error on failure, and nothing here
 * keeps state between calls.
 */
#include "client/PrefsFile.h"

#include "base/SError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record is little-endian; the appended sections are big-endian.
uint16_t getU16LE(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift, because p[3] << 24 in signed int could reach the sign
// bit.
uint32_t getU32LE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void putU16LE(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putU32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint16_t getU16BE(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t getU32BE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void putU32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Coordinates are signed but stored as unsigned words: a left edge of -5 is written as 0xFFFFFFFB,
// and the cast brings -5 back.
SMyRect getRect(const uint8_t* p) {
    return {int32_t(getU32LE(p)), int32_t(getU32LE(p + 4)), int32_t(getU32LE(p + 8)),
            int32_t(getU32LE(p + 12))};
}
void putRect(uint8_t* p, const SMyRect& r) {
    putU32LE(p, uint32_t(r.left));
    putU32LE(p + 4, uint32_t(r.top));
    putU32LE(p + 8, uint32_t(r.right));
    putU32LE(p + 12, uint32_t(r.bottom));
}

SMyColorInfo getColor(const uint8_t* p) {
    return {getU16LE(p),     getU16LE(p + 2),  getU16LE(p + 4), getU16LE(p + 6),
            getU16LE(p + 8), getU16LE(p + 10), getU16LE(p + 12)};
}
void putColor(uint8_t* p, const SMyColorInfo& c) {
    putU16LE(p, c.textRed);
    putU16LE(p + 2, c.textGreen);
    putU16LE(p + 4, c.textBlue);
    putU16LE(p + 6, c.backRed);
    putU16LE(p + 8, c.backGreen);
    putU16LE(p + 10, c.backBlue);
    putU16LE(p + 12, c.textSize);
}

// A length byte and its characters; a length beyond the field's limit is cut to the limit.
QByteArray getText(const uint8_t* p, int limit) {
    int len = std::min<int>(p[0], limit);
    return QByteArray(reinterpret_cast<const char*>(p + 1), len);
}
// Leaves the rest of the field as it was, so the buffer has to be zeroed beforehand for stable
// output, as EncodeRecord does.
void putText(uint8_t* p, const QByteArray& text, int limit) {
    int len = std::min<int>(int(text.size()), limit);
    p[0] = uint8_t(len);
    if (len) std::memcpy(p + 1, text.constData(), size_t(len));
}

template <std::size_t N> void getBytes(std::array<uint8_t, N>& out, const uint8_t* p) {
    std::memcpy(out.data(), p, N);
}
template <std::size_t N> void putBytes(uint8_t* p, const std::array<uint8_t, N>& in) {
    std::memcpy(p, in.data(), N);
}

// Skips one length-prefixed string; false when it runs past the end.
bool skipText(std::size_t& pos, std::size_t size, const uint8_t* data) {
    // On failure pos stays where it was. A length byte of 3 at position 30 moves it to 34.
    if (pos >= size) return false;
    std::size_t end = pos + 1 + data[pos];
    if (end > size) return false;
    pos = end;
    return true;
}

// Must run directly after the failed call, before anything can overwrite errno. EIO stands in when
// errno is 0.
[[noreturn]] void failErrno() {
    int err = errno;
    FailSystemError(err ? err : EIO);
}

} // namespace

// 0x2F is the named bits 0x01, 0x02, 0x08 and 0x20 plus bit 0x04. Everything not set here keeps
// its zero default, version included.
SMyPrefs SMyPrefs::FirstRunWindows() {
    SMyPrefs prefs;
    prefs.visibleWindows = 0x2F;
    prefs.mainWindow = {64, 64, 560, 400};
    prefs.tasksWindow = {64, 192, 320, 320};
    prefs.usersWindow = {320, 192, 560, 320};
    prefs.chatWindow = {64, 340, 560, 460};
    return prefs;
}

QByteArray UPrefsFile::EncodeRecord(const SMyPrefs& s) {
    using namespace PrefsLayout;
    // Starting from zeros gives the gaps between fields a fixed content: bytes 3, 100-115,
    // 214-215, 376, 396-504 and 777-783 are written by no line below.
    QByteArray bytes(qsizetype(kRecordSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    putU16LE(p + 0, s.version);
    p[2] = s.visibleWindows;
    putRect(p + 4, s.mainWindow);
    putRect(p + 20, s.tasksWindow);
    putRect(p + 36, s.newsCategoryWindow);
    putRect(p + 52, s.chatWindow);
    putRect(p + 68, s.filesWindow);
    putRect(p + 84, s.usersWindow);
    putRect(p + 116, s.newsExplorerWindow);
    putRect(p + 132, s.fileExplorerWindow);
    putRect(p + 148, s.articleWindow);
    putBytes(p + 164, s.extraSoundSwitches);
    putU32LE(p + 180, s.soundSwitches);
    putBytes(p + 184, s.iconCheck);
    putU32LE(p + 196, s.bytesUploaded);
    putU32LE(p + 200, s.bytesDownloaded);
    putU32LE(p + 204, s.secondsConnected);
    putU32LE(p + 208, s.chatBytesSent);
    p[212] = s.optionBits212;
    p[213] = s.optionBits213;
    putText(p + 216, s.automaticResponse, kMaxResponseText);
    putText(p + 344, s.userName, kMaxUserName);
    putRect(p + 377, s.adminWindow);
    p[393] = s.adminPanePercent;
    putBytes(p + 394, s.adminColumnPercents);
    // Four colours of 14 bytes start at 505, 519, 533 and 547 and end at 561, where the firewall
    // text begins.
    for (std::size_t i = 0; i < s.colors.size(); ++i)
        putColor(p + 505 + 14 * i, s.colors[i]);
    putText(p + 561, s.firewallText, kMaxFirewallText);
    putText(p + 689, s.reservedText1, kMaxReservedText);
    putText(p + 721, s.reservedText2, kMaxReservedText);
    p[753] = s.optionBits753;
    p[754] = s.filesWindowStyle;
    p[755] = s.newsWindowStyle;
    p[756] = s.optionBits756;
    p[757] = s.fileExplorerPanePercent;
    putBytes(p + 758, s.newsExplorerPanePercents);
    putBytes(p + 760, s.fileListColumnPercents);
    putBytes(p + 762, s.fileExplorerColumnPercents);
    putBytes(p + 764, s.newsCategoryColumnPercents);
    putBytes(p + 766, s.newsArticleColumnPercents);
    putBytes(p + 771, s.usersColumnPercents);
    putU16LE(p + 773, s.trackerColumnWidth1);
    putU16LE(p + 775, s.trackerColumnWidth2);
    return bytes;
}

// Offsets must change together with those in EncodeRecord. Bytes in the gaps are not kept, so
// decoding and encoding again writes zeros there.
bool UPrefsFile::DecodeRecord(const uint8_t* p, std::size_t size, SMyPrefs& s) {
    using namespace PrefsLayout;
    if (!p || size < kRecordSize) return false;
    // Reset only once the size is known to suffice, so the caller's struct keeps its old values
    // when this returns false.
    s = SMyPrefs();
    s.version = getU16LE(p + 0);
    s.visibleWindows = p[2];
    s.mainWindow = getRect(p + 4);
    s.tasksWindow = getRect(p + 20);
    s.newsCategoryWindow = getRect(p + 36);
    s.chatWindow = getRect(p + 52);
    s.filesWindow = getRect(p + 68);
    s.usersWindow = getRect(p + 84);
    s.newsExplorerWindow = getRect(p + 116);
    s.fileExplorerWindow = getRect(p + 132);
    s.articleWindow = getRect(p + 148);
    getBytes(s.extraSoundSwitches, p + 164);
    s.soundSwitches = getU32LE(p + 180);
    getBytes(s.iconCheck, p + 184);
    s.bytesUploaded = getU32LE(p + 196);
    s.bytesDownloaded = getU32LE(p + 200);
    s.secondsConnected = getU32LE(p + 204);
    s.chatBytesSent = getU32LE(p + 208);
    s.optionBits212 = p[212];
    s.optionBits213 = p[213];
    s.automaticResponse = getText(p + 216, kMaxResponseText);
    s.userName = getText(p + 344, kMaxUserName);
    s.adminWindow = getRect(p + 377);
    s.adminPanePercent = p[393];
    getBytes(s.adminColumnPercents, p + 394);
    for (std::size_t i = 0; i < s.colors.size(); ++i)
        s.colors[i] = getColor(p + 505 + 14 * i);
    s.firewallText = getText(p + 561, kMaxFirewallText);
    s.reservedText1 = getText(p + 689, kMaxReservedText);
    s.reservedText2 = getText(p + 721, kMaxReservedText);
    s.optionBits753 = p[753];
    s.filesWindowStyle = p[754];
    s.newsWindowStyle = p[755];
    s.optionBits756 = p[756];
    s.fileExplorerPanePercent = p[757];
    getBytes(s.newsExplorerPanePercents, p + 758);
    getBytes(s.fileListColumnPercents, p + 760);
    getBytes(s.fileExplorerColumnPercents, p + 762);
    getBytes(s.newsCategoryColumnPercents, p + 764);
    getBytes(s.newsArticleColumnPercents, p + 766);
    getBytes(s.usersColumnPercents, p + 771);
    s.trackerColumnWidth1 = getU16LE(p + 773);
    s.trackerColumnWidth2 = getU16LE(p + 775);
    return true;
}

// Each byte enters at the top and eight shifts follow, with the polynomial xored in whenever a set
// bit leaves. With seed 0 the byte 0x01 becomes 0x01000000, seven shifts make it 0x80000000, and
// the eighth gives 0x04C11DB7.
uint32_t UPrefsFile::MemoryCRC(uint32_t seed, const uint8_t* data, std::size_t size) {
    uint32_t crc = seed;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The parts are the masked id, the filler, random32 and a CRC over those first 8 bytes, which is
// why it is computed last. Icon 0x0080 with filler 0x1234 is stored as 0x0080 ^ 0x1234 ^ 0xA53C =
// 0xB788.
std::array<uint8_t, 12> UPrefsFile::MakeIconCheck(uint16_t iconId, int32_t random16, int32_t random32) {
    std::array<uint8_t, 12> out{};
    uint16_t filler = uint16_t(uint32_t(random16) & 0xFFFF);
    putU16LE(out.data(), uint16_t(iconId ^ filler ^ PrefsLayout::kIconMask));
    putU16LE(out.data() + 2, filler);
    putU32LE(out.data() + 4, uint32_t(random32));
    putU32LE(out.data() + 8, MemoryCRC(PrefsLayout::kIconCheckSeed, out.data(), 8));
    return out;
}

std::optional<uint16_t> UPrefsFile::ReadIconCheck(const std::array<uint8_t, 12>& check) {
    if (MemoryCRC(PrefsLayout::kIconCheckSeed, check.data(), 8) != getU32LE(check.data() + 8))
        return std::nullopt;
    // Xor undoes itself, so the same filler and mask recover the id: 0xB788 ^ 0x1234 ^ 0xA53C is
    // 0x0080.
    return uint16_t(getU16LE(check.data()) ^ getU16LE(check.data() + 2) ^ PrefsLayout::kIconMask);
}

std::size_t UPrefsFile::TrackerSectionExtent(const uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 30;
    if (!data || size < kHeader) __Fail(ErrClass::General, 9);
    if (getU32BE(data) != 3) __Fail(ErrClass::General, 7);
    uint32_t count = getU32BE(data + 26);
    std::size_t pos = kHeader;
    // Every entry takes at least 9 bytes, so a huge count stops at the end of the data.
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is five length-prefixed texts and 4 more bytes. With all five texts empty it
        // takes 9 bytes, so a section with one such entry has an extent of 39.
        for (int t = 0; t < 5; ++t)
            if (!skipText(pos, size, data)) __Fail(ErrClass::General, 9);
        if (size - pos < 4) __Fail(ErrClass::General, 9);
        pos += 4;
    }
    return pos;
}

// Version 3 and a count of zero, which TrackerSectionExtent accepts and measures as 30.
QByteArray UPrefsFile::EmptyTrackerSection() {
    QByteArray bytes(30, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    putU32BE(p, 3);
    putU32BE(p + 22, 30);
    return bytes;
}

std::optional<std::size_t> UPrefsFile::HttpIDSectionExtent(const uint8_t* data, std::size_t size) {
    if (!data || size < 6) return std::nullopt;
    uint16_t version = getU16BE(data);
    uint32_t count = getU32BE(data + 2);
    if ((version != 1 && version != 2) || count == 0) return std::nullopt;
    std::size_t pos = 6;
    for (uint32_t i = 0; i < count; ++i) {
        // Version 2 keeps one length-prefixed text per line; version 1 has a 32-bit length with
        // its bytes, then two such texts. A version 2 list with the single line abc ends at 6 + 4
        // = 10.
        if (version == 2) {
            if (!skipText(pos, size, data)) return std::nullopt;
            continue;
        }
        if (size - pos < 4) return std::nullopt;
        uint32_t len = getU32BE(data + pos);
        pos += 4;
        // Compared with what remains instead of added to pos first, so a huge length cannot wrap
        // the sum.
        if (len > size - pos) return std::nullopt;
        pos += len;
        if (!skipText(pos, size, data) || !skipText(pos, size, data)) return std::nullopt;
    }
    return pos;
}

// Version 2 with count 0, for which HttpIDSectionExtent returns nothing. The explicit length is
// needed because the bytes contain zeros.
QByteArray UPrefsFile::EmptyHttpIDSection() {
    return QByteArray("\x00\x02\x00\x00\x00\x00", 6);
}

void UPrefsFile::MakeFolder(const QString& folder) {
    if (folder.isEmpty()) __Fail(ErrClass::General, 2);
    QFileInfo info(folder);
    if (info.isDir()) return;
    if (info.exists()) FailSystemError(ENOTDIR);
    if (!QDir().mkpath(folder)) {
        // Find out why through the system so the error says it.
        QByteArray name = QFile::encodeName(folder);
        // mkpath gives no errno, so a plain mkdir is tried for one. EEXIST passes because the name
        // may have appeared in the meantime; the next check then requires a folder.
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) failErrno();
        if (!QFileInfo(folder).isDir()) FailSystemError(ENOTDIR);
    }
}

// A longer file is cut without an error, so a result of exactly maxSize bytes may mean that more
// was there.
QByteArray UPrefsFile::ReadFile(const QString& path, qint64 maxSize) {
    QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO must not block the start
    if (fd < 0) failErrno();
    QByteArray bytes;
    char buffer[16384];
    while (bytes.size() < maxSize) {
        auto want = std::min<qint64>(qint64(sizeof buffer), maxSize - bytes.size());
        ssize_t got = ::read(fd, buffer, size_t(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so it is saved first.
            int err = errno;
            ::close(fd);
            FailSystemError(err);
        }
        if (got == 0) break;
        bytes.append(buffer, qsizetype(got));
    }
    ::close(fd);
    return bytes;
}

void UPrefsFile::WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    QFileInfo target(path);
    QByteArray folder = QFile::encodeName(target.absolutePath());
    QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    // The temporary file sits in the target's own folder because rename works only within one file
    // system. mkstemp fills in the X's in place, so tempName then holds the real name.
    QByteArray tempName = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                            QStringLiteral(".XXXXXX"));

    int fd = ::mkstemp(tempName.data());
    if (fd < 0) failErrno();
    // Takes the error as a value because close and unlink may change errno. It does not return,
    // and the write loop relies on that.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tempName.constData());
        FailSystemError(err ? err : EIO);
    };
    const char* p = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        p += put;
        left -= std::size_t(put);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) abandon(errno);
    // abandon is not used from here on, since the descriptor must not be closed a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tempName.constData());
        FailSystemError(err ? err : EIO);
    }
    if (::rename(tempName.constData(), finalName.constData()) != 0) {
        int err = errno;
        ::unlink(tempName.constData());
        FailSystemError(err ? err : EIO);
    }
    // Make the rename itself durable; the new file is already complete, so a failure here changes nothing.
    int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}
