// "Build Data" on arbitrary bytes: the settings read stay within their fields and the tracker list never
// holds more entries than the file has room for.

#include "client/BuildData.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size); // exactly sized, so overreads are caught
    const std::optional<SMyBuildSettings> settings = UBuildData::Parse(bytes.data(), bytes.size());
    if (!settings) return 0;
    if (size < UBuildData::kHeaderSize) std::abort();
    if (settings->aboutText.size() > 63 || settings->presetName.size() > 63 ||
        settings->presetAddress.size() > 63)
        std::abort();
    if (settings->defaultTrackers.size() > 255) std::abort();
    if (!settings->defaultTrackers.empty() &&
        220 + settings->defaultTrackers.size() * UBuildData::kTrackerEntrySize > size)
        std::abort();
    for (const SMyDefaultTracker& tracker : settings->defaultTrackers)
        if (tracker.name.size() > 63 || tracker.address.size() > 63) std::abort();
    const std::vector<SMyDefaultTracker> defaults = UBuildData::DefaultTrackerList(*settings);
    if (defaults.size() != settings->defaultTrackers.size()) std::abort();
    return 0;
}
