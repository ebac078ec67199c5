#include "cli/FetchCommand.h"

#include "services/UHttpTransact.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxRedirects = 5;
// How long the server may stay silent before the fetch gives up; a large body may take longer in all.
// VANTREL_HTTP_IDLE_MS sets another limit (tests make it short).
constexpr int kDefaultQuietMs = 60000;
constexpr int kProgressEveryMs = 250;
// How often the fetch looks at its transaction while it waits for events.
constexpr int kPollMs = 50;

int QuietMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VANTREL_HTTP_IDLE_MS", &ok);
    return ok && ms > 0 ? ms : kDefaultQuietMs;
}

QString SecondsText(int ms) {
    const int seconds = std::max(1, (ms + 999) / 1000);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

int Fail(const QString& text, int code) {
    std::fprintf(stderr, "vantrel-cli: %s\n", text.toLocal8Bit().constData());
    return code;
}

QString Mebibytes(int64_t bytes) {
    return QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MiB");
}

// Where the body goes as it arrives: standard output, or a temporary file beside FILE that takes FILE's
// name only once the whole body is in (a failed or cut fetch removes it, and never leaves FILE half written).
// Like other download tools it does not wait for the disk before the rename.
class CBodyOutput {
public:
    explicit CBodyOutput(const QString& path) : fPath(path) {}
    bool Open() {
        if (fPath.isEmpty() || fPath == QLatin1String("-")) return true;
        // A link is followed, so that the file it names is the one replaced.
        const QFileInfo info(fPath);
        if (info.isSymLink()) fPath = info.symLinkTarget();
        fTemp = std::make_unique<QTemporaryFile>(fPath + QStringLiteral(".XXXXXX.part"));
        if (!fTemp->open()) {
            fError = fTemp->errorString();
            return false;
        }
        return true;
    }
    bool Write(const char* data, std::size_t size) {
        if (!fTemp) return std::fwrite(data, 1, size, stdout) == size;
        if (fTemp->write(data, qint64(size)) == qint64(size)) return true;
        fError = fTemp->errorString();
        return false;
    }
    bool Finish() {
        if (!fTemp) return std::fflush(stdout) == 0;
        if (!fTemp->flush()) {
            fError = fTemp->errorString();
            return false;
        }
        // The file gets the permissions of the one it replaces, else the usual ones for a new file.
        struct stat old {};
        mode_t mode = 0;
        if (::stat(QFile::encodeName(fPath).constData(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fTemp->handle(), mode);
        if (::rename(QFile::encodeName(fTemp->fileName()).constData(),
                     QFile::encodeName(fPath).constData()) != 0) {
            fError = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        fTemp->setAutoRemove(false);
        return true;
    }
    QString ErrorText() const {
        return fTemp || !fError.isEmpty() ? QStringLiteral("cannot write %1: %2").arg(fPath, fError)
                                          : QStringLiteral("cannot write to standard output");
    }

private:
    QString fPath;
    QString fError;
    std::unique_ptr<QTemporaryFile> fTemp;
};

// A line on the terminal at most every quarter second while a body arrives; nothing when stderr is not one.
class CProgress {
public:
    CProgress() : fShown(::isatty(STDERR_FILENO) == 1) { fTimer.start(); }
    // `final`: the last figures of a request, shown when any earlier ones were.
    void Update(int64_t received, int64_t expected, bool final = false) {
        if (!fShown || (final ? !fDirty : fTimer.elapsed() < kProgressEveryMs)) return;
        fTimer.restart();
        const QString text = expected > 0 ? QStringLiteral("\r%1 of %2 (%3%)")
                                                .arg(Mebibytes(received), Mebibytes(expected))
                                                .arg(received * 100 / expected)
                                          : QStringLiteral("\r%1").arg(Mebibytes(received));
        std::fputs(text.toLocal8Bit().constData(), stderr);
        fDirty = true;
    }
    ~CProgress() {
        if (fDirty) std::fputs("\n", stderr);
    }

private:
    bool fShown;
    bool fDirty = false;
    QElapsedTimer fTimer;
};

} // namespace

int RunFetch(const QString& urlText, const QString& outputFile) {
    QByteArray url = urlText.toUtf8();
    CBodyOutput output(outputFile);
    if (!output.Open()) return Fail(output.ErrorText(), 1);
    bool writeFailed = false;

    THttpTransactObj* http = UHttpTransact::New();
    UHttpTransact::SetMessageHandler(
        http, [](void*, void*, unsigned long, const void*, unsigned long) {}, nullptr);
    UHttpTransact::SetUserAgentServer(http, UHttpTransact::DefaultUserAgent());
    struct SDispose {
        THttpTransactObj* http;
        ~SDispose() { UHttpTransact::Dispose(http); }
    } dispose{http};
    // Only a successful answer's body reaches the output; redirects and error pages are kept aside.
    UHttpTransact::SetBodySink(http, [&](const char* data, std::size_t size) {
        if (output.Write(data, size)) return true;
        writeFailed = true;
        return false;
    });
    CProgress progress;
    const int quietMs = QuietMs();
    // Wakes the wait below: without a timer of its own the loop would have nothing to wait for and spin.
    QTimer poll;
    poll.start(kPollMs);

    for (int redirects = 0;; ++redirects) {
        if (!UHttpTransact::StartConnect(http, url, 2, true, false))
            return Fail(QStringLiteral("cannot fetch %1: not an http:// URL this client can use")
                            .arg(QString::fromUtf8(url)),
                        redirects == 0 ? 2 : 1);
        QDeadlineTimer quiet(quietMs);
        int64_t seen = 0;
        while (!UHttpTransact::IsComplete(http)) {
            const int64_t received = UHttpTransact::GetReceivedSize(http);
            if (received != seen) {
                seen = received;
                quiet.setRemainingTime(quietMs);
                progress.Update(received, UHttpTransact::GetExpectedSize(http));
            }
            if (quiet.hasExpired())
                return Fail(QStringLiteral("%1: nothing arrived for %2")
                                .arg(QString::fromUtf8(url), SecondsText(quietMs)),
                            1);
            // Blocks until an event comes (the poll timer's at the latest). Given a time limit,
            // processEvents would return at once when nothing is pending and this loop would burn a core.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        progress.Update(UHttpTransact::GetReceivedSize(http), UHttpTransact::GetExpectedSize(http), true);
        // Only a redirect is followed: a successful answer's body has already gone to the output.
        QByteArray location;
        if (UHttpTransact::GetStatus(http) / 100 == 3 && UHttpTransact::GetLocation(http, location)) {
            if (redirects >= kMaxRedirects)
                return Fail(QStringLiteral("%1: too many redirects").arg(QString::fromUtf8(url)), 1);
            url = location;
            continue;
        }
        break;
    }
    if (writeFailed) return Fail(output.ErrorText(), 1);
    if (UHttpTransact::IsError(http)) {
        const int status = UHttpTransact::GetStatus(http);
        const QByteArray why = UHttpTransact::GetErrorText(http);
        // A 2xx whose body was cut short is reported by its reason, not as a status.
        return Fail(status && status / 100 != 2
                        ? QStringLiteral("%1: the server answered with status %2")
                              .arg(QString::fromUtf8(url))
                              .arg(status)
                        : QStringLiteral("%1: %2").arg(QString::fromUtf8(url),
                                                       why.isEmpty() ? QStringLiteral("the request failed")
                                                                     : QString::fromUtf8(why)),
                    1);
    }
    if (UHttpTransact::GetStatus(http) == 0)
        return Fail(QStringLiteral("%1: the server sent no answer").arg(QString::fromUtf8(url)), 1);
    if (!output.Finish()) return Fail(output.ErrorText(), 1);
    return 0;
}
