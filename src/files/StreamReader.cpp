/*
 * Writes the data fork of a flattened file into a temporary file while other threads read that
 * file. One writer fetches the bytes itself on its own thread, the other is handed them by its
 * caller; both pass them through the same parser, whose sink writes to the file first and then
 * raises the count of available bytes. Readers wait on a condition variable until that count
 * passes their offset or the writer stops. The fetching writer also queues progress and end
 * reports to its context object, and an eventfd breaks off its waits on the socket.
 */
#include "files/StreamReader.h"

#include <QMetaObject>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Applies to each address tried, not to all of them together.
constexpr int kConnectTimeoutMs = 30000;
// Limits a single wait without traffic; a transfer that keeps moving may take far longer.
constexpr int kIdleTimeoutMs = 200000;

// Big-endian: the bytes 00 00 01 02 give 258.
uint32_t ReadU32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutU32(char* p, uint32_t v) {
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits for `events` on `fd` or a wake-up; 1 ready, 0 timed out, -1 woken (cancelled) or failed.
int WaitFd(int fd, short events, int wake, int ms) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    for (;;) {
        // An error or hang-up on `fd` also ends the wait as ready; the caller's next call on the
        // descriptor then learns the reason.
        const int n = ::poll(fds, 2, ms);
        if (n < 0 && errno == EINTR) continue;
        // The wake-up is looked at first, so cancelling wins even when `fd` is ready too.
        if (n < 0 || (fds[1].revents & POLLIN)) return -1;
        if (n == 0) return 0;
        return 1;
    }
}

// Writes all `size` bytes to `fd`; false with the system's reason otherwise.
bool WriteAll(int fd, const char* p, size_t size, QString& error) {
    // A write may take only part of the bytes, so each round goes on where the last one ended.
    for (size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = ErrnoText(errno);
            return false;
        }
        done += size_t(w);
    }
    return true;
}

} // namespace

CMyStreamReader::CMyStreamReader(const SMyStreamDescription& stream,
                                 std::function<void(uint64_t, uint64_t)> progress,
                                 std::function<void(bool, const QString&)> ended)
    : fStream(stream), fContext(std::make_unique<QObject>()), fProgress(std::move(progress)),
      fEnded(std::move(ended)) {
    // Without blocking, so writing to it in Cancel can never hold up the caller.
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CMyStreamReader::~CMyStreamReader() {
    Cancel();
    // The thread uses the eventfd and the context, so it must have ended before either goes.
    if (fThread.joinable()) fThread.join();
    if (fWake >= 0) ::close(fWake);
    // Reports still queued go with their context, after the thread that posts them has ended.
    fContext.reset();
}

void CMyStreamReader::Start() {
    // The thread object stays joinable after Run has returned, so a reader runs at most once.
    if (fThread.joinable()) return;
    // Set before the thread exists, so that a reader asking right after Start does not take the
    // writer for stopped.
    fRunning = true;
    fThread = std::thread([this] { Run(); });
}

void CMyStreamReader::Cancel() {
    // The flag is for the checks between waits, the eventfd for a wait in progress. Nothing reads
    // the eventfd back, so it stays readable and every later WaitFd returns at once too.
    fCancelled = true;
    if (fWake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fWake, &one, sizeof one);
    }
    fArrived.notify_all();
}

void CMyStreamReader::WaitForBytes(uint64_t offset, int ms) {
    std::unique_lock lock(fMutex);
    // Returns at once if the condition already holds. With `offset` 100 it needs 101 available
    // bytes, that is, the byte at offset 100 itself. The caller isn't told why the wait ended and
    // must ask again.
    fArrived.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return fAvailable.load() > offset || !fRunning.load() || fCancelled.load(); });
}

void CMyStreamReader::Report() {
    // One progress report waits in the queue at a time; it reads the figures when it runs.
    if (fReportPending.exchange(true)) return;
    QMetaObject::invokeMethod(
        fContext.get(),
        [this] {
            // Cleared before the figures are read, so bytes arriving during the callback can queue
            // a new report instead of going unmentioned.
            fReportPending = false;
            if (fProgress) fProgress(fAvailable.load(), fDataSize.load());
        },
        Qt::QueuedConnection);
}

void CMyStreamReader::Run() {
    QString error;
    bool ok = false;
    int sock = -1;
    // Without O_CREAT the file must already exist; O_NOFOLLOW refuses a symbolic link in its
    // place.
    const int out = ::open(fStream.tempFile.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        error = ErrnoText(errno);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray port = QByteArray::number(fStream.port);
        const int rc = ::getaddrinfo(fStream.host.constData(), port.constData(), &hints, &found);
        if (rc != 0) {
            error = QString::fromLocal8Bit(::gai_strerror(rc));
        } else {
            // Tries the addresses in the order the resolver gave them until one connects; a failed
            // socket is closed and set back to -1 so that the loop goes on.
            for (addrinfo* a = found; a && sock < 0 && !fCancelled; a = a->ai_next) {
                sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
                if (sock < 0) continue;
                if (::connect(sock, a->ai_addr, a->ai_addrlen) == 0) break;
                int soError = errno;
                // A non-blocking connect usually only begins here. The socket turns writable when
                // the attempt is over, whether it worked or not, and SO_ERROR then tells which.
                if (soError == EINPROGRESS && WaitFd(sock, POLLOUT, fWake, kConnectTimeoutMs) == 1) {
                    socklen_t len = sizeof soError;
                    ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &len);
                    if (soError == 0) break;
                }
                // If the wait ended without an answer, soError is still EINPROGRESS. That covers a
                // cancelled wait as well, but its text is replaced further down.
                error =
                    soError == EINPROGRESS ? QStringLiteral("The connection timed out.") : ErrnoText(soError);
                ::close(sock);
                sock = -1;
            }
            ::freeaddrinfo(found);
        }
        if (sock >= 0 && !fCancelled) ok = ReadAll(sock, out, error);
        if (sock >= 0) ::close(sock);
        ::close(out);
    }
    // A file that was already complete when the cancel came still counts as a success.
    if (fCancelled && !ok) error = QStringLiteral("Cancelled.");
    // Stored before fRunning is cleared, so whoever sees the writer stopped also sees the final
    // result.
    fComplete = ok;
    {
        // Under the mutex, the change cannot fall between a waiter's check and its going to sleep,
        // where the notification would be missed.
        std::lock_guard lock(fMutex);
        fRunning = false;
    }
    fArrived.notify_all();
    // Queued after any progress report, so it comes last. It calls fProgress once more so that the
    // final figures are shown before the end is told.
    QMetaObject::invokeMethod(
        fContext.get(),
        [this, ok, error] {
            if (fProgress) fProgress(fAvailable.load(), fDataSize.load());
            if (fEnded) fEnded(ok, error);
        },
        Qt::QueuedConnection);
}

bool CMyStreamReader::ReadAll(int sock, int out, QString& error) {
    // The bytes not named here are zero; the reference number goes into bytes 4 to 7.
    char header[16] = {'V', 'T', 'X', 'F'};
    PutU32(header + 4, fStream.refNum); // size 0, kind 0
    for (size_t sent = 0; sent < sizeof header;) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of
        // a SIGPIPE, which would by default end the process.
        const ssize_t n = ::send(sock, header + sent, sizeof header - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (WaitFd(sock, POLLOUT, fWake, kIdleTimeoutMs) != 1) return false;
        } else {
            error = ErrnoText(errno);
            return false;
        }
    }
    CMyDataForkParser parser;
    const auto sink = [&](const char* p, size_t take) {
        // Written first and counted afterwards, so readers are never told of bytes that are not in
        // the file yet.
        if (!WriteAll(out, p, take, error)) return false;
        {
            std::lock_guard lock(fMutex);
            fAvailable += take;
        }
        fArrived.notify_all();
        return true;
    };
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        // The loop returns as soon as the data fork is complete, so a close seen here always comes
        // too early.
        if (n == 0) {
            error = QStringLiteral("The server closed the transfer before the file was complete.");
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                error = ErrnoText(errno);
                return false;
            }
            // EAGAIN means that everything received so far has been taken. Only a timeout gets its
            // text here; for a cancelled wait Run supplies it.
            const int w = WaitFd(sock, POLLIN, fWake, kIdleTimeoutMs);
            if (w == 0) error = QStringLiteral("The transfer stalled.");
            if (w != 1) return false;
            continue;
        }
        const CMyDataForkParser::EResult result = parser.Take(buffer.data(), size_t(n), sink, error);
        // Published before the report is queued, so the report can already show the total.
        if (parser.KnowsDataSize()) fDataSize = parser.DataSize();
        Report();
        // Nothing after the data fork is needed.
        if (result != CMyDataForkParser::EResult::More) return result == CMyDataForkParser::EResult::Done;
    }
}

// --- the flattened file's data fork ---------------------------------------------------------------------

CMyDataForkParser::EResult CMyDataForkParser::GiveUp(QString& error, const QString& text) {
    // An empty `text` keeps the reason that the sink has put into `error`. The failed state is
    // final: later calls to Take fail at once.
    if (!text.isEmpty()) error = text;
    fState = EState::Failed;
    return EResult::Failed;
}

// Runs through as many states as the given bytes allow and keeps its place in the members, so a
// header or fork may be split anywhere between calls.
CMyDataForkParser::EResult CMyDataForkParser::Take(const char* p, size_t left,
                                                   const std::function<bool(const char*, size_t)>& sink,
                                                   QString& error) {
    for (;;) {
        switch (fState) {
        case EState::Done:
            return EResult::Done;
        case EState::Failed:
            return EResult::Failed;
        case EState::ForkData: {
            // Never takes more than the fork still has: with 100 bytes given and 30 left in the
            // fork, 30 are taken and 70 stay for the next header.
            const size_t take = size_t(std::min<uint64_t>(left, fForkLeft));
            // Forks other than the data fork are counted down the same way, but their bytes are
            // dropped.
            if (fInData && take > 0 && !sink(p, take)) return GiveUp(error, {});
            p += take;
            left -= take;
            fForkLeft -= take;
            // A fork of size 0 passes straight through here, so an empty data fork is done without
            // a call to the sink.
            if (fForkLeft > 0) return EResult::More;
            if (fInData) {
                fState = EState::Done;
                return EResult::Done;
            }
            if (fForksLeft == 0) return GiveUp(error, QStringLiteral("The flattened file has no data fork."));
            fState = EState::ForkHeader;
            continue;
        }
        case EState::FileHeader:
        case EState::ForkHeader: {
            const size_t want = fState == EState::FileHeader ? 24 : 16;
            // fHave carries over between calls: if 10 bytes of the 24-byte header came first, at
            // most 14 are taken now.
            const size_t take = std::min(left, want - fHave);
            if (take > 0) std::memcpy(fHead + fHave, p, take);
            fHave += take;
            p += take;
            left -= take;
            if (fHave < want) return EResult::More;
            // Both kinds of header collect in fHead, so the count starts afresh for the next one.
            fHave = 0;
            if (fState == EState::FileHeader) {
                if (std::memcmp(fHead, "FILP", 4) != 0)
                    return GiveUp(error, QStringLiteral("The server did not send a flattened file."));
                // The fork count is big-endian in the last two header bytes: 00 02 means two
                // forks.
                fForksLeft = (uint32_t(fHead[22]) << 8) | fHead[23];
                if (fForksLeft == 0)
                    return GiveUp(error, QStringLiteral("The flattened file has no data fork."));
                fState = EState::ForkHeader;
            } else {
                fInData = std::memcmp(fHead, "DATA", 4) == 0;
                fForkLeft = ReadU32(fHead + 12);
                if (fInData) {
                    // Kept apart from fForkLeft, which counts down as the bytes arrive.
                    fDataSize = fForkLeft;
                    fKnowsDataSize = true;
                }
                // Cannot go below zero: a fork header is only read while at least one fork is
                // left.
                --fForksLeft;
                fState = EState::ForkData;
            }
            continue;
        }
        }
    }
}

// --- the feed on the user-interface thread ----------------------------------------------------------------

CMyStreamFeed::CMyStreamFeed(const QByteArray& tempFile) {
    fOut = ::open(tempFile.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    // A constructor has no result to return, so the reason is kept for the first call to Feed.
    if (fOut < 0) fOpenError = ErrnoText(errno);
}

CMyStreamFeed::~CMyStreamFeed() {
    Stop();
    if (fOut >= 0) ::close(fOut);
}

bool CMyStreamFeed::Feed(const char* data, size_t size, QString& error) {
    // Bytes after a stop are no error, not even when the stop came from a failure; that was
    // reported by the call in which it happened.
    if (fStopped) return true;
    if (fOut < 0) {
        error = fOpenError;
        Stop();
        return false;
    }
    const auto sink = [&](const char* p, size_t take) {
        if (!WriteAll(fOut, p, take, error)) return false;
        {
            std::lock_guard lock(fMutex);
            fAvailable += take;
        }
        fArrived.notify_all();
        return true;
    };
    const CMyDataForkParser::EResult result = fParser.Take(data, size, sink, error);
    if (fParser.KnowsDataSize()) fDataSize = fParser.DataSize();
    if (result == CMyDataForkParser::EResult::More) return true;
    // Set before Stop wakes the readers, so they find the final result when they look.
    fComplete = result == CMyDataForkParser::EResult::Done;
    Stop();
    return fComplete;
}

void CMyStreamFeed::Stop() {
    {
        // Taken for the same reason as in Run: a reader about to sleep must not miss the change.
        // Calling Stop again does no harm.
        std::lock_guard lock(fMutex);
        fStopped = true;
    }
    fArrived.notify_all();
}

void CMyStreamFeed::WaitForBytes(uint64_t offset, int ms) {
    std::unique_lock lock(fMutex);
    // Bytes already in the file still satisfy a wait after the stop, so a reader can go on to the
    // end of what is there.
    fArrived.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return fAvailable.load() > offset || fStopped.load(); });
}
