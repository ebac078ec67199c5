#include "files/GrowingFileDevice.h"

#include "files/StreamReader.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

#include <unistd.h>

CMyGrowingFileDevice::CMyGrowingFileDevice(const QString& path, CMyGrowingSource& reader, QObject* parent)
    : QIODevice(parent), fFile(path), fReader(reader) {}

CMyGrowingFileDevice::~CMyGrowingFileDevice() {
    Abort();
}

bool CMyGrowingFileDevice::open(OpenMode mode) {
    if ((mode & WriteOnly) || !fFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    fOffset = 0;
    fAborted = false;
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
    return std::max<qint64>(0, qint64(fReader.Available()) - Offset()) + QIODevice::bytesAvailable();
}

bool CMyGrowingFileDevice::atEnd() const {
    if (fAborted) return true;
    const bool stopped = fReader.Stopped();
    return stopped && fOffset.load() >= fReader.Available();
}

void CMyGrowingFileDevice::DataArrived() {
    if (isOpen()) emit readyRead();
}

qint64 CMyGrowingFileDevice::readData(char* data, qint64 maxSize) {
    // The owner's thread runs the event loop that brings the reader's reports: it must never wait here.
    const bool mayWait = QThread::currentThread() != thread();
    const QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        // Stopped is read first: once the reader has stopped, the count read after it is final.
        const bool stopped = fReader.Stopped();
        const uint64_t at = fOffset.load();
        const uint64_t available = fReader.Available();
        if (at < available) {
            if (maxSize <= 0) return 0;
            // Only bytes the reader has finished writing are read.
            const ssize_t n =
                ::pread(fFile.handle(), data, size_t(std::min<uint64_t>(uint64_t(maxSize), available - at)),
                        off_t(at));
            if (n < 0) return -1;
            fOffset += uint64_t(n);
            return qint64(n);
        }
        // The end of the stream: the whole data fork was read, or the reader stopped short, or the view
        // went away.
        if (fAborted || stopped) return -1;
        if (!mayWait || maxSize <= 0 || deadline.hasExpired()) return 0;
        fReader.WaitForBytes(at, 100);
    }
}
