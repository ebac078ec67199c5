// The stream description parser on arbitrary URLs: what it accepts writes back to a URL that parses to
// exactly the same description, and any description survives the round trip unchanged.

#include "files/StreamDescription.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray url(reinterpret_cast<const char*>(data), qsizetype(size));
    SMyStreamDescription parsed;
    if (SMyStreamDescription::FromUrl(url, parsed)) {
        SMyStreamDescription again;
        check(SMyStreamDescription::FromUrl(parsed.ToUrl(), again) && again == parsed);
    }
    // The input's bytes as every text part of a description.
    SMyStreamDescription d;
    d.host = url.left(40);
    d.name = url;
    d.tempFile = url.mid(7);
    d.mime = url.right(20);
    if (size >= 14) {
        std::memcpy(&d.fileSize, data, 4);
        std::memcpy(&d.refNum, data + 4, 4);
        std::memcpy(&d.fileType, data + 8, 4);
        std::memcpy(&d.port, data + 12, 2);
    }
    SMyStreamDescription back;
    check(SMyStreamDescription::FromUrl(d.ToUrl(), back) && back == d);
    return 0;
}
