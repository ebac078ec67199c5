// The banner page scan and link completion on arbitrary pages: whatever is found lies within the page and
// keeps its limits, a completed link is usable or empty, and nothing reads past the page.

#include "services/Banners.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line is the page's URL, the rest the page.
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype eol = all.indexOf('\n');
    const QByteArray pageUrl = eol < 0 ? QByteArray("http://example.org/dir/page.html") : all.left(eol);
    const QByteArray page = eol < 0 ? all : all.mid(eol + 1);
    SMyImageTag tag;
    if (SearchImageTag(page, pageUrl, tag)) {
        check(!tag.imageUrl.isEmpty() && tag.imageUrl.size() <= 255 && page.contains(tag.imageUrl));
        check(!tag.imageUrl.contains('"'));
        check(tag.link.size() <= 255 && tag.alternateText.size() <= 255 && !tag.alternateText.contains('"'));
    } else {
        check(tag.imageUrl.isEmpty() && tag.link.isEmpty() && tag.alternateText.isEmpty());
    }
    for (bool other : {false, true}) {
        const QByteArray link = CheckURL(page.left(300), other, pageUrl);
        check(link.size() <= 255);
    }
    return 0;
}
