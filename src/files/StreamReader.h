#pragma once
// The writers of a media view's temporary file, which the player reads while it grows.
//
// CMyStreamReader: on a thread of its own it connects straight to the transfer port, sends the transfer
// header, takes the flattened file apart and writes its data fork into the temporary file. Its reports
// (progress, end) are queued to the thread that made it, never called from the reading thread.
//
// CMyStreamFeed: the same file written on the user-interface thread from a transfer connection the view
// task runs itself (through the HTTP tunnel or a SOCKS firewall, like every other transfer).
//
// Either way, waiting readers of the file (CMyGrowingFileDevice) are woken whenever bytes arrive.

#include "files/StreamDescription.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What a reader of the growing file needs to know of its writer; safe to call from any thread.
class CMyGrowingSource {
public:
    virtual ~CMyGrowingSource() = default;
    // Bytes of the data fork in the temporary file so far, and its announced size (0 until known).
    virtual uint64_t Available() const = 0;
    virtual uint64_t DataSize() const = 0;
    // The writer stopped; Complete when the whole data fork is in.
    virtual bool Stopped() const = 0;
    virtual bool Complete() const = 0;
    // Waits (at most `ms`) until more than `offset` bytes are available or the writer has stopped.
    virtual void WaitForBytes(uint64_t offset, int ms) = 0;
};

// Takes a flattened file apart as its bytes arrive, in pieces of any size: a 24-byte header (with the
// fork count), then forks of a 16-byte header (type, compression, reserved, size) and their bytes. Only
// the data fork's bytes are handed on; the parse is done at the data fork's end.
class CMyDataForkParser {
public:
    enum class EResult { More, Done, Failed };
    // `sink` gets the data fork's bytes in order; false from it (with `error` set) fails the parse.
    EResult Take(const char* data, size_t size, const std::function<bool(const char*, size_t)>& sink,
                 QString& error);
    // The data fork's announced size, once its header has arrived.
    bool KnowsDataSize() const { return fKnowsDataSize; }
    uint64_t DataSize() const { return fDataSize; }

private:
    enum class EState { FileHeader, ForkHeader, ForkData, Done, Failed } fState = EState::FileHeader;
    EResult GiveUp(QString& error, const QString& text);
    unsigned char fHead[24] = {};
    size_t fHave = 0;
    uint32_t fForksLeft = 0;
    uint64_t fForkLeft = 0;
    bool fInData = false;
    bool fKnowsDataSize = false;
    uint64_t fDataSize = 0;
};

class CMyStreamReader : public CMyGrowingSource {
public:
    // Made on the user-interface thread; the reports run there, and none runs once the reader is gone.
    CMyStreamReader(const SMyStreamDescription& stream,
                    std::function<void(uint64_t available, uint64_t total)> progress,
                    std::function<void(bool ok, const QString& error)> ended);
    // Cancels and waits for the thread.
    ~CMyStreamReader();
    CMyStreamReader(const CMyStreamReader&) = delete;
    CMyStreamReader& operator=(const CMyStreamReader&) = delete;

    void Start();
    bool IsReading() const { return fRunning.load(); }
    void Cancel();

    uint64_t Available() const override { return fAvailable.load(); }
    uint64_t DataSize() const override { return fDataSize.load(); }
    bool Stopped() const override { return !fRunning.load(); }
    bool Complete() const override { return fComplete.load(); }
    void WaitForBytes(uint64_t offset, int ms) override;

private:
    void Run();
    bool ReadAll(int sock, int outFd, QString& error);
    void Report();

    const SMyStreamDescription fStream;
    std::unique_ptr<QObject> fContext; // the reports are queued to it
    std::function<void(uint64_t, uint64_t)> fProgress;
    std::function<void(bool, const QString&)> fEnded;
    std::thread fThread;
    int fWake = -1; // eventfd that interrupts the thread's waits
    std::atomic<bool> fRunning{false};
    std::atomic<bool> fCancelled{false};
    std::atomic<bool> fComplete{false};
    std::atomic<bool> fReportPending{false};
    std::atomic<uint64_t> fAvailable{0};
    std::atomic<uint64_t> fDataSize{0};
    std::mutex fMutex;
    std::condition_variable fArrived;
};

class CMyStreamFeed : public CMyGrowingSource {
public:
    // Writes into `tempFile` (which must exist) from its start.
    explicit CMyStreamFeed(const QByteArray& tempFile);
    ~CMyStreamFeed() override;
    CMyStreamFeed(const CMyStreamFeed&) = delete;
    CMyStreamFeed& operator=(const CMyStreamFeed&) = delete;

    // The next bytes of the transfer (call on the user-interface thread). False with `error` when the
    // stream cannot go on (it is stopped then); bytes after the data fork or after a stop are ignored.
    bool Feed(const char* data, size_t size, QString& error);
    // The transfer ended or was given up: readers get the end of what is there.
    void Stop();

    uint64_t Available() const override { return fAvailable.load(); }
    uint64_t DataSize() const override { return fDataSize.load(); }
    bool Stopped() const override { return fStopped.load(); }
    bool Complete() const override { return fComplete.load(); }
    void WaitForBytes(uint64_t offset, int ms) override;

private:
    int fOut = -1;
    QString fOpenError;
    CMyDataForkParser fParser;
    std::atomic<bool> fStopped{false};
    std::atomic<bool> fComplete{false};
    std::atomic<uint64_t> fAvailable{0};
    std::atomic<uint64_t> fDataSize{0};
    std::mutex fMutex;
    std::condition_variable fArrived;
};
