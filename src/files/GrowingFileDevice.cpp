#include "files/GrowingFileDevice.h"

#include "files/StreamReader.h"

#include <QDeadlineTimer>

#include <algorithm>

#include <unistd.h>

CMyGrowingFileDevice::CMyGrowingFileDevice(const QString& path, CMyStreamReader& reader, QObject* parent)
    : QIODevice(parent), fFile(path), fReader(reader) {}

CMyGrowingFileDevice::~CMyGrowingFileDevice() {
    Abort();
}

bool CMyGrowingFileDevice::open(OpenMode mode) {
    if ((mode & WriteOnly) || !fFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void CMyGrowingFileDevice::close() {
    Abort();
    QIODevice::close();
    fFile.close();
}

qint64 CMyGrowingFileDevice::size() const {
    const auto announced = qint64(fReader.DataSize());
    return announced > 0 ? announced : qint64(fReader.Available());
}

qint64 CMyGrowingFileDevice::bytesAvailable() const {
    return std::max<qint64>(0, qint64(fReader.Available()) - pos()) + QIODevice::bytesAvailable();
}

bool CMyGrowingFileDevice::atEnd() const {
    return fReader.Stopped() && pos() >= qint64(fReader.Available());
}

qint64 CMyGrowingFileDevice::readData(char* data, qint64 maxSize) {
    const qint64 at = pos();
    const QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        const auto available = qint64(fReader.Available());
        if (at < available) {
            // Only bytes the reader has finished writing are read (pread: the position is ours).
            const ssize_t n = ::pread(fFile.handle(), data, size_t(std::min(maxSize, available - at)), at);
            return n < 0 ? -1 : qint64(n);
        }
        if (fReader.Stopped() || fAborted) return fReader.Complete() || fAborted ? 0 : -1;
        if (deadline.hasExpired()) return 0;
        fReader.WaitForBytes(uint64_t(at), 100);
    }
}
