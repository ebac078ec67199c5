// The flattened-file reader on arbitrary server streams, cut into pieces at sizes the input chooses: the
// data fork written must never exceed what its header announced, and the same stream gives the same file
// whether it arrives whole or in pieces.

#include "base/SError.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString ScratchPath(int n) {
    return QDir::temp().filePath(QStringLiteral("fuzz_unflatten_%1_%2").arg(::getpid()).arg(n));
}

// Runs the stream through a fresh file in pieces of `piece` bytes (0 = whole); the file's content, or a
// null array when the reader refused the stream.
QByteArray Run(const QString& path, const uint8_t* data, size_t size, size_t piece) {
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    }
    CMyLocalFile file(path);
    UFileSys::StartUnflatten(&file);
    try {
        for (size_t pos = 0; pos < size;) {
            const size_t n = piece == 0 ? size - pos : std::min(piece, size - pos);
            if (!UFileSys::ProcessUnflatten(&file, data + pos, uint32_t(n))) std::abort();
            pos += n;
        }
    } catch (const SError&) {
        return QByteArray();
    }
    uint32_t announced = 0;
    if (UFileSys::GetUnflattenDataSize(&file, announced) &&
        UFileSys::GetUnflattenDataWritten(&file) > announced)
        std::abort();
    file.Close();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    QByteArray content = f.readAll();
    content.detach();
    return content.isNull() ? QByteArray("") : content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = size_t(data[0] % 17) + 1;
    const QString a = ScratchPath(0), b = ScratchPath(1);
    const QByteArray whole = Run(a, data + 1, size - 1, 0);
    const QByteArray pieces = Run(b, data + 1, size - 1, piece);
    if (whole.isNull() != pieces.isNull()) std::abort();
    if (!whole.isNull() && whole != pieces) std::abort();
    QFile::remove(a);
    QFile::remove(b);
    return 0;
}
