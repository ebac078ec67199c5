// The "News History" file on arbitrary bytes: opening never crashes or reads past the file; a file that
// cannot be used is set aside and a new one started; whatever was opened can be written back and read
// again with the same read marks.

#include "base/SError.h"
#include "news/NewsHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString Folder() {
    static QTemporaryDir dir;
    return dir.path();
}

QByteArray GuidAt(const QByteArray& file, int record) {
    const qsizetype at = 512 + qsizetype(record) * 28;
    return file.size() >= at + 16 ? file.mid(at, 16) : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QDir(Folder()).removeRecursively();
    QDir().mkpath(Folder());
    const QString path = QDir(Folder()).filePath(QStringLiteral("News History"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(bytes);
    }
    std::vector<uint32_t> marks;
    QByteArray guid;
    try {
        CMyNewsReadHistory history(path);
        (void)history.TakeProblem();
        for (int record = 0; record < 3; ++record) {
            const QByteArray g = GuidAt(bytes, record);
            if (g.size() != 16) break;
            (void)history.IsNewAddSN(g, 7);
            if (std::shared_ptr<CNZReadList> list = history.GetReadList(g)) {
                list->SetRead(uint32_t(record) + 1, true);
                guid = g;
                marks = list->Ids();
            }
        }
        history.PurgeToDisk();
    } catch (const SError&) {
        std::abort(); // the history handles its own damage
    }
    if (guid.isEmpty()) return 0;
    CMyNewsReadHistory again(path);
    std::shared_ptr<CNZReadList> list = again.GetReadList(guid);
    // A history set aside while saving starts over; otherwise the marks came back.
    if (!list || (again.TakeProblem().isEmpty() && list->Ids() != marks && !list->Ids().empty()))
        std::abort();
    return 0;
}
