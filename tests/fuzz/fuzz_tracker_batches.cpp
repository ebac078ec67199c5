// A tracker's reply on arbitrary bytes, fed in pieces whose size the first byte picks: the reader never
// holds more than one payload, every record it gives fits the limits of the format, and a complete
// listing has at least its total; the batches counted as listing no server are among those read.

#include "base/SError.h"
#include "servers/TrackerProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = size_t(data[0] % 64) + 1;
    std::vector<uint8_t> bytes(data + 1, data + size);
    uint32_t given = 0;
    CMyTrackerReplyReader reader([&](const SMyTrackedServer& server) {
        ++given;
        if (server.name.size() > 255 || server.description.size() > 255) std::abort();
    });
    try {
        for (size_t at = 0; at < bytes.size(); at += step) {
            // Exactly sized pieces, so a read past one is caught.
            std::vector<uint8_t> piece(bytes.begin() + long(at),
                                       bytes.begin() + long(std::min(bytes.size(), at + step)));
            reader.Feed(piece.data(), piece.size());
        }
    } catch (const SError& err) {
        if (err.errClass != 1 || (err.code != 7 && err.code != 8)) std::abort();
        return 0;
    }
    if (given != reader.Parsed()) std::abort();
    if (reader.IsDone() && reader.Parsed() < reader.Total()) std::abort();
    // What the listing is bounded by counts only batches that were read whole.
    if (reader.BatchesWithoutServers() > reader.Batches() || reader.BytesWithoutServers() > bytes.size())
        std::abort();
    return 0;
}
