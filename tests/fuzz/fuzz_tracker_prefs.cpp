// The tracker section of the preferences on arbitrary bytes: reading stays inside the data, and a list
// that was read is written and read back the same (passwords aside, which the written section leaves out).

#include "base/SError.h"
#include "servers/CMyTracker.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::size_t used = 0;
    std::vector<SMyTrackerInfo> read;
    CMyTracker::SWindowPlace place;
    try {
        read = CMyTracker::ParsePrefsSection(bytes.data(), bytes.size(), used, &place);
    } catch (const SError&) {
        return 0;
    }
    if (used > size) std::abort();
    const QByteArray written = CMyTracker::BuildPrefsSection(read, place);
    std::size_t usedAgain = 0;
    CMyTracker::SWindowPlace placeAgain;
    const std::vector<SMyTrackerInfo> again =
        CMyTracker::ParsePrefsSection(reinterpret_cast<const uint8_t*>(written.constData()),
                                      size_t(written.size()), usedAgain, &placeAgain);
    if (usedAgain != size_t(written.size()) || again.size() != read.size()) std::abort();
    for (size_t i = 0; i < read.size(); ++i) {
        SMyTrackerInfo expected = read[i];
        expected.password.clear();
        if (again[i] != expected) std::abort();
    }
    if (placeAgain.left != place.left || placeAgain.bottom != place.bottom ||
        placeAgain.visible != place.visible)
        std::abort();
    return 0;
}
