// Feeds arbitrary bytes to the readers of the client's own files: "Vantrel Prefs" (record, tracker section,
// HTTP id list), "Build Data" and bookmark files. Whatever is read must write out as a file that reads back
// to the same state, so writing it again gives the same bytes.

#include "base/SError.h"
#include "client/BuildData.h"
#include "client/Prefs.h"
#include "client/PrefsFile.h"
#include "servers/Bookmarks.h"

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray readAndWrite(const QByteArray& input) {
    // Nothing here touches the disk: the folder only names where the files would be.
    CMyPreferences prefs(QStringLiteral("/nonexistent/vantrel-fuzz/Data"));
    prefs.SetRandomSource([] { return int32_t(0x5A5A1234); });
    prefs.ReadPrefsFromBytes(input);
    SMyPrefsWindowState state;
    state.main = {true, true, {1, 2, 3, 4}};
    state.users = {true, false, {5, 6, 7, 8}};
    return prefs.BuildPrefsBytes(state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)UBuildData::Parse(data, size);

    try {
        (void)UPrefsFile::TrackerSectionExtent(data, size);
    } catch (const SError&) {
    }
    (void)UPrefsFile::HttpIDSectionExtent(data, size);

    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        SMyBookmark bookmark;
        // Every text stays within its field's room.
        if (UBookmarkFile::Parse(input, bookmark) &&
            (bookmark.login.size() > 32 || bookmark.password.size() > 32 || bookmark.address.size() > 256))
            std::abort();
    } catch (const SError&) {
    }
    QByteArray written = readAndWrite(input);
    if (written.size() < qsizetype(PrefsLayout::kRecordSize)) std::abort();
    if (readAndWrite(written) != written) std::abort();
    return 0;
}
