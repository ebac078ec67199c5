#include "cli/FetchCommand.h"

#include "services/UHttpTransact.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

constexpr int kMaxRedirects = 5;
constexpr int kTimeoutMs = 60000;

int Fail(const QString& text, int code) {
    std::fprintf(stderr, "vantrel-cli: %s\n", text.toLocal8Bit().constData());
    return code;
}

} // namespace

int RunFetch(const QString& urlText, const QString& outputFile) {
    QByteArray url = urlText.toUtf8();
    THttpTransactObj* http = UHttpTransact::New();
    UHttpTransact::SetMessageHandler(
        http, [](void*, void*, unsigned long, const void*, unsigned long) {}, nullptr);
    UHttpTransact::SetUserAgentServer(http, UHttpTransact::DefaultUserAgent());
    struct SDispose {
        THttpTransactObj* http;
        ~SDispose() { UHttpTransact::Dispose(http); }
    } dispose{http};
    for (int redirects = 0;; ++redirects) {
        if (!UHttpTransact::StartConnect(http, url, 2, true, false))
            return Fail(QStringLiteral("cannot fetch %1: not an http:// URL this client can use")
                            .arg(QString::fromUtf8(url)),
                        redirects == 0 ? 2 : 1);
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!UHttpTransact::IsComplete(http)) {
            if (deadline.hasExpired())
                return Fail(QStringLiteral("%1: no complete answer within %2 seconds")
                                .arg(QString::fromUtf8(url))
                                .arg(kTimeoutMs / 1000),
                            1);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QByteArray location;
        if (UHttpTransact::GetLocation(http, location) && !location.isEmpty()) {
            if (redirects >= kMaxRedirects)
                return Fail(QStringLiteral("%1: too many redirects").arg(QString::fromUtf8(url)), 1);
            url = location;
            continue;
        }
        break;
    }
    if (UHttpTransact::IsError(http)) {
        const int status = UHttpTransact::GetStatus(http);
        const QByteArray why = UHttpTransact::GetErrorText(http);
        return Fail(status ? QStringLiteral("%1: the server answered with status %2")
                                 .arg(QString::fromUtf8(url))
                                 .arg(status)
                           : QStringLiteral("%1: %2").arg(QString::fromUtf8(url),
                                                          why.isEmpty() ? QStringLiteral("the request failed")
                                                                        : QString::fromUtf8(why)),
                    1);
    }
    std::size_t size = 0;
    const char* body = UHttpTransact::ReceiveHttpData(http, size, nullptr);
    if (!body && UHttpTransact::GetStatus(http) == 0)
        return Fail(QStringLiteral("%1: the server sent no answer").arg(QString::fromUtf8(url)), 1);
    if (outputFile.isEmpty() || outputFile == QLatin1String("-")) {
        if (size && std::fwrite(body, 1, size, stdout) != size)
            return Fail(QStringLiteral("cannot write"), 1);
        std::fflush(stdout);
        return 0;
    }
    QSaveFile out(outputFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(body, qint64(size)) != qint64(size) || !out.commit())
        return Fail(QStringLiteral("cannot write %1: %2").arg(outputFile, out.errorString()), 1);
    return 0;
}
