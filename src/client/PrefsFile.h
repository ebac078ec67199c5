#pragma once
// "Vantrel Prefs" as bytes: the 784-byte preferences record (little-endian, the byte order the file has
// always had) and the big-endian sections the tracker list and the HTTP id list store behind it.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// A window rectangle in screen coordinates.
struct SMyRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    // A window whose saved rectangle is not set is placed automatically.
    bool IsSet() const { return right > left && bottom > top; }
    bool operator==(const SMyRect&) const = default;
};

// Text and background colours (16 bits per channel) and the text size of one kind of text.
struct SMyColorInfo {
    uint16_t textRed = 0;
    uint16_t textGreen = 0;
    uint16_t textBlue = 0;
    uint16_t backRed = 0;
    uint16_t backGreen = 0;
    uint16_t backBlue = 0;
    uint16_t textSize = 0;

    // Black text on white, size 12.
    static SMyColorInfo Default() { return {0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 12}; }
    bool operator==(const SMyColorInfo&) const = default;
};

// Order of the colour settings, in the options and in the file.
enum EMyColorSetting : int {
    kColorPublicChat = 0,
    kColorPrivateChat = 1,
    kColorNewsPosts = 2,
    kColorViewText = 3
};

namespace PrefsLayout {
constexpr std::size_t kRecordSize = 784;
constexpr uint16_t kVersion = 7;

// Bits of the visible-windows byte.
constexpr uint8_t kVisibleMain = 0x01;
constexpr uint8_t kVisibleTasks = 0x02;
constexpr uint8_t kVisibleChat = 0x08;
constexpr uint8_t kVisibleUsers = 0x20;

// Option bits of byte 212.
constexpr uint8_t kOptPrivMsgAtBack = 0x01;
constexpr uint8_t kOptQueueTransfers = 0x02;
constexpr uint8_t kOptShowJoinLeave = 0x04;
constexpr uint8_t kOptAutoAgree = 0x08;
constexpr uint8_t kOptBrowseSeparate = 0x10;
constexpr uint8_t kOptToolbarOnTop = 0x20;
constexpr uint8_t kOptRefusePrivMsg = 0x40;
constexpr uint8_t kOptRefusePrivChat = 0x80;
// Byte 213.
constexpr uint8_t kOptAutomaticResponse = 0x01;
constexpr uint8_t kOptLogMessages = 0x02;
// Byte 753.
constexpr uint8_t kOptShowTooltips = 0x01;
constexpr uint8_t kOptMagneticWindows = 0x02;
constexpr uint8_t kOptTunnelHttp = 0x04;
// Byte 756. The desktop's own services came later: their bits read 0 in older files, which gives the
// defaults (notifications on, the tray question not yet asked).
constexpr uint8_t kOptDontSaveCookies = 0x01;
constexpr uint8_t kOptNoDesktopNotifications = 0x02;
constexpr uint8_t kOptCloseToTrayAsked = 0x04;
constexpr uint8_t kOptCloseToTray = 0x08;

// Longest texts the record holds.
constexpr int kMaxResponseText = 127;
constexpr int kMaxUserName = 31;
constexpr int kMaxFirewallText = 127;
constexpr int kMaxReservedText = 31;

// The check value over the masked icon starts from this seed.
constexpr uint32_t kIconCheckSeed = 0x56544C43;
// The stored icon id is this value xor the 16-bit random filler xor the icon id.
constexpr uint16_t kIconMask = 0xA53C;
} // namespace PrefsLayout

// The preferences record, field by field. Texts are Mac Roman bytes, never longer than their field allows.
struct SMyPrefs {
    uint16_t version = 0;
    uint8_t visibleWindows = 0;
    SMyRect mainWindow;
    SMyRect tasksWindow;
    SMyRect newsCategoryWindow;
    SMyRect chatWindow;
    SMyRect filesWindow;
    SMyRect usersWindow;
    SMyRect newsExplorerWindow;
    SMyRect fileExplorerWindow;
    SMyRect articleWindow;
    std::array<uint8_t, 16> extraSoundSwitches{};
    uint32_t soundSwitches = 0;
    std::array<uint8_t, 12> iconCheck{}; // bytes 184-195: masked icon id, random filler, check value
    uint32_t bytesUploaded = 0;
    uint32_t bytesDownloaded = 0;
    uint32_t secondsConnected = 0;
    uint32_t chatBytesSent = 0;
    uint8_t optionBits212 = 0;
    uint8_t optionBits213 = 0;
    QByteArray automaticResponse;
    QByteArray userName;
    SMyRect adminWindow;
    uint8_t adminPanePercent = 0;
    std::array<uint8_t, 2> adminColumnPercents{};
    std::array<SMyColorInfo, 4> colors{};
    QByteArray firewallText;
    QByteArray reservedText1;
    QByteArray reservedText2;
    uint8_t optionBits753 = 0;
    uint8_t filesWindowStyle = 0;
    uint8_t newsWindowStyle = 0;
    uint8_t optionBits756 = 0;
    uint8_t fileExplorerPanePercent = 0;
    std::array<uint8_t, 2> newsExplorerPanePercents{};
    std::array<uint8_t, 2> fileListColumnPercents{};
    std::array<uint8_t, 2> fileExplorerColumnPercents{};
    std::array<uint8_t, 2> newsCategoryColumnPercents{};
    std::array<uint8_t, 5> newsArticleColumnPercents{};
    std::array<uint8_t, 2> usersColumnPercents{};
    uint16_t trackerColumnWidth1 = 0;
    uint16_t trackerColumnWidth2 = 0;

    // The windows of a first run: main, tasks, public chat and users placed and shown.
    static SMyPrefs FirstRunWindows();
    bool operator==(const SMyPrefs&) const = default;
};

class UPrefsFile {
public:
    // The record's 784 bytes; texts longer than their field are cut.
    static QByteArray EncodeRecord(const SMyPrefs& prefs);
    // Reads a record from the first 784 bytes; false when fewer are given. The version is not checked here.
    static bool DecodeRecord(const uint8_t* data, std::size_t size, SMyPrefs& out);

    // The framework's memory CRC: CRC-32, polynomial 0x04C11DB7, most significant bit first, no final
    // inversion, started from `seed`.
    static uint32_t MemoryCRC(uint32_t seed, const uint8_t* data, std::size_t size);
    // Bytes 184-195 for an icon id and two random values (the first keeps only its low half).
    static std::array<uint8_t, 12> MakeIconCheck(uint16_t iconId, int32_t random16, int32_t random32);
    // The icon id when the check value matches, else nothing.
    static std::optional<uint16_t> ReadIconCheck(const std::array<uint8_t, 12>& check);

    // Tracker section: its length at the start of `data`; fails with class 1 code 7 for another version and
    // class 1 code 9 when it is short or an entry runs past the end.
    static std::size_t TrackerSectionExtent(const uint8_t* data, std::size_t size);
    // A tracker section listing no trackers.
    static QByteArray EmptyTrackerSection();
    // HTTP id list: its length at the start of `data`, or nothing when the list would be refused (short,
    // another version, no lines, a line running past the end).
    static std::optional<std::size_t> HttpIDSectionExtent(const uint8_t* data, std::size_t size);
    // An HTTP id list holding no lines.
    static QByteArray EmptyHttpIDSection();

    // Creates the folder (and its parents) when missing; fails with the system's error.
    static void MakeFolder(const QString& folder);
    // The file's bytes, at most `maxSize` of them; fails with the system's error (a missing file included).
    static QByteArray ReadFile(const QString& path, qint64 maxSize);
    // Replaces the file as a whole: the bytes go to a temporary file in the same folder, are flushed to disk
    // and renamed over the old file. On failure the temporary file is removed, the old file is left as it
    // was, and the system's error is raised.
    static void WriteFileAtomically(const QString& path, const QByteArray& bytes);
};
