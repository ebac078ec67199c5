// Bookmark images on arbitrary bytes: a bookmark that reads is written again and reads back the same,
// so what the program writes can always be opened as it was saved.

#include "base/SError.h"
#include "servers/Bookmarks.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray image(reinterpret_cast<const char*>(data), qsizetype(size));
    SMyBookmark read;
    try {
        if (!UBookmarkFile::Parse(image, read)) return 0;
    } catch (const SError& err) {
        if (err.errClass != 1 || (err.code != 8 && err.code != 9)) std::abort();
        return 0;
    }
    if (read.login.size() > 32 || read.password.size() > 32 || read.address.size() > 255) std::abort();
    const QByteArray written = UBookmarkFile::Image(read);
    if (written.size() != UBookmarkFile::kSize) std::abort();
    SMyBookmark again;
    if (!UBookmarkFile::Parse(written, again)) std::abort();
    if (again.login != read.login || again.password != read.password || again.address != read.address ||
        again.secure != read.secure)
        std::abort();
    return 0;
}
