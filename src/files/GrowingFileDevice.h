#pragma once
// The temporary file of a media view as the player reads it while its writer (the stream reader's thread,
// or the view task's own transfer connection on the user-interface thread) still writes it. It
// is read as a stream, front to back: a player must not seek into bytes that have not arrived. A read of
// bytes not written yet never ends the stream: on the thread that owns the device (the user-interface
// thread, where some players read) it returns what there is, possibly nothing, and readyRead follows when
// more arrives; on any other thread (a player's own) it waits for them, a bounded time. The end comes once
// the reader has written the whole data fork, or has stopped.

#include <QFile>
#include <QIODevice>

#include <atomic>
#include <cstdint>

class CMyGrowingSource;

class CMyGrowingFileDevice : public QIODevice {
public:
    // `reader` must outlive the device (the view window closes the device before it lets the writer go).
    CMyGrowingFileDevice(const QString& path, CMyGrowingSource& reader, QObject* parent = nullptr);
    ~CMyGrowingFileDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    // The announced size once the reader knows it, else what is written so far.
    qint64 size() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    // Bytes handed out so far.
    qint64 Offset() const { return qint64(fOffset.load()); }
    // The reader reported progress (call on the device's thread): waiting readers of the stream hear of it.
    void DataArrived();
    // Wakes and ends every waiting read (the window is closing).
    void Abort() { fAborted = true; }
    // How long one read on another thread waits for bytes at most before it returns nothing.
    static constexpr int kWaitMs = 10000;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile fFile;
    CMyGrowingSource& fReader;
    std::atomic<uint64_t> fOffset{0};
    std::atomic<bool> fAborted{false};
};
