#pragma once
// The optional "Build Data" file: a build's preset server, about text and default trackers.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct SMyDefaultTracker {
    QByteArray name;    // Mac Roman, at most 63 bytes
    QByteArray address; // host name or dotted address, at most 63 bytes
    bool operator==(const SMyDefaultTracker&) const = default;
};

// The build settings. When "Build Data" is missing or unreadable, `present` and the flags are false.
struct SMyBuildSettings {
    bool present = false;
    bool announcePresetServer = false; // the first-run wizard says it will connect to the preset server
    bool offerPresetConnect = false;   // offer to connect to the preset server at start-up
    uint32_t value = 0;                // kept, not used
    QByteArray aboutText;              // shown by the about window, at most 63 bytes
    QByteArray presetName;             // at most 63 bytes
    QByteArray presetAddress;          // at most 63 bytes
    std::vector<SMyDefaultTracker> defaultTrackers; // the file's list; empty for a count of 0 or above 255

    bool operator==(const SMyBuildSettings&) const = default;
};

class UBuildData {
public:
    static constexpr std::size_t kHeaderSize = 216;
    static constexpr std::size_t kTrackerEntrySize = 128;
    static constexpr std::size_t kMaxFileSize = 220 + 255 * kTrackerEntrySize;

    // The settings in a "Build Data" image, or nothing when it is unreadable (shorter than 216 bytes, wrong
    // magic or version). A tracker entry that is not complete ends the list.
    static std::optional<SMyBuildSettings> Parse(const uint8_t* data, std::size_t size);

    // Reads "Build Data" from the data folder, first moving it there from the program folder when it lies
    // there instead. Never fails: a missing or unreadable file gives cleared settings.
    static SMyBuildSettings Read(const QString& dataFolder, const QString& programFolder);

    // The trackers a build without "Build Data" starts with.
    static std::vector<SMyDefaultTracker> BuiltInTrackers();
    // The default trackers: the file's list when the file was read, else the built-in one.
    static std::vector<SMyDefaultTracker> DefaultTrackerList(const SMyBuildSettings& settings);
};
