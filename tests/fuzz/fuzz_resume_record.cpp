// Resume records on arbitrary bytes: reading never runs past the record, and a record accepted by the
// reader sets the upload's data fork to the rest of the file (never more than the file).

#include "base/SError.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray record(reinterpret_cast<const char*>(data), qsizetype(size));
    uint32_t present = 0;
    int16_t error = 0;
    const bool ok = UFileSys::ReadResumeRecord(record, present, &error);
    if (!ok && error != 2 && error != 7 && error != 8) std::abort();

    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("fuzz_resume_%1").arg(::getpid()));
        QFile f(p);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray(1000, 'r'));
        return p;
    }();
    CMyLocalFile file(path);
    try {
        UFileSys::ResumeFlatten(&file, record);
    } catch (const SError&) {
        if (ok) std::abort();
        return 0;
    }
    if (!ok) std::abort();
    const uint32_t rest = present < 1000 ? 1000 - present : 0;
    const uint32_t total = UFileSys::GetFlattenSize(&file);
    char buffer[4096];
    uint32_t produced = 0;
    for (uint32_t n; (n = UFileSys::ProcessFlatten(&file, buffer, sizeof buffer)) > 0;)
        produced += n;
    if (produced != total || total < rest + 56) std::abort();
    return 0;
}
