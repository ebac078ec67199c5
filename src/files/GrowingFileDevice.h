#pragma once
// The temporary file of a media view as the player reads it while the stream reader still writes it: a
// read of bytes not written yet waits for them instead of reporting the end; the end comes once the
// reader has written the whole data fork, or has stopped. Reads may come from the player's own threads.

#include <QFile>
#include <QIODevice>

#include <atomic>

class CMyStreamReader;

class CMyGrowingFileDevice : public QIODevice {
public:
    // `reader` must outlive the device (the view window closes the device before it lets the reader go).
    CMyGrowingFileDevice(const QString& path, CMyStreamReader& reader, QObject* parent = nullptr);
    ~CMyGrowingFileDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    // The announced size once the reader knows it, else what is written so far.
    qint64 size() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    // Wakes and ends every waiting read (the window is closing).
    void Abort() { fAborted = true; }
    // How long one read waits for bytes at most before it returns nothing.
    static constexpr int kWaitMs = 10000;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile fFile;
    CMyStreamReader& fReader;
    std::atomic<bool> fAborted{false};
};
