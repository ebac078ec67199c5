#pragma once
// The media reader of a viewed file: on a thread of its own it connects to the transfer port, sends the
// transfer header, takes the flattened file apart and writes its data fork into the temporary file, while
// the player reads the file as it grows. Its reports (progress, end) are queued to the thread that made
// it, never called from the reading thread. Waiting readers of the file (CMyGrowingFileDevice) are woken
// whenever bytes arrive.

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

class CMyStreamReader {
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

    // Bytes of the data fork in the temporary file so far, and its announced size (0 until known).
    uint64_t Available() const { return fAvailable.load(); }
    uint64_t DataSize() const { return fDataSize.load(); }
    // The reader stopped; Complete when the whole data fork is in.
    bool Stopped() const { return !fRunning.load(); }
    bool Complete() const { return fComplete.load(); }
    // Waits (at most `ms`) until more than `offset` bytes are available or the reader has stopped.
    void WaitForBytes(uint64_t offset, int ms);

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
