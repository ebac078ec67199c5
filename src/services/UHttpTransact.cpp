// UHttpTransact: the request, the transport notifications and the response parser.
#include "services/UHttpTransact.h"

#include "base/SError.h"
#include "protocol/TransportAddress.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// --- response parser
// ----------------------------------------------------------------------------------------

void CHttpResponseParser::Reset(bool head, THttpBodySink sink) {
    *this = CHttpResponseParser();
    // Set only after the fresh parser has replaced the whole object, or the assignment would wipe
    // them out.
    fHead = head;
    fSink = std::move(sink);
}

void CHttpResponseParser::Refuse(const char* why) {
    // The first reason wins, so a later failure cannot hide the cause. Setting complete makes Feed
    // ignore whatever else arrives.
    if (errorText.isEmpty()) errorText = why;
    error = true;
    complete = true;
    fRaw.clear();
    fLine.clear();
}

void CHttpResponseParser::Feed(const char* data, std::size_t size) {
    // Bytes after the end of the response are dropped, not taken as another response.
    if (complete || size == 0) return;
    began = true;
    if (!headersDone) {
        // The headers are gathered until the empty line; the bytes after it are the start of the body.
        const qsizetype before = fRaw.size();
        fRaw.append(data, qsizetype(size));
        // The bytes held from before contain no line end, so the empty line can end only within
        // the new bytes, and the offset below cannot be negative.
        const qsizetype used = ParseHeaders();
        if (!headersDone) return;
        fRaw.clear();
        if (complete) return;
        // Counts only what the headers took from this piece. With 30 bytes held, 20 new and
        // headers ending at 45, 15 are skipped and the last 5 are body.
        const std::size_t consumed = std::size_t(used - before);
        data += consumed;
        size -= consumed;
        if (size == 0) return;
    }
    if (chunked)
        ParseChunks(data, size);
    else
        AddBody(data, size);
}

void CHttpResponseParser::Closed() {
    if (complete) return;
    // Nothing arrived at all: the response ends without an error text and without a status.
    if (!began) {
        complete = true;
        return;
    }
    if (!headersDone) {
        Refuse("The connection closed before the response headers ended.");
    } else if (chunked || (expectedLength > 0 && received < expectedLength)) {
        Refuse("The connection closed before the whole body arrived.");
    }
    complete = true;
}

// Returns how many bytes of fRaw the status line and headers took (all of them until the empty line).
qsizetype CHttpResponseParser::ParseHeaders() {
    qsizetype pos = 0;
    while (!headersDone && !complete) {
        const qsizetype end = fRaw.indexOf('\n', pos);
        if (end < 0) {
            // Checked even without a line end, so a server that never sends one cannot make the
            // buffer grow without limit.
            if (std::size_t(fRaw.size() - pos) > kMaxHeaderLine)
                Refuse("A response header line is too long.");
            break;
        }
        if (std::size_t(end - pos) > kMaxHeaderLine) {
            Refuse("A response header line is too long.");
            break;
        }
        QByteArray line = fRaw.mid(pos, end - pos);
        if (line.endsWith('\r')) line.chop(1);
        pos = end + 1;
        if (!fStatusSeen) {
            // "HTTP/1.1 200" is exactly 12 bytes long, which makes the reads at offset 9 below
            // valid.
            if (!line.left(5).toUpper().startsWith("HTTP/") || line.size() < 12) {
                Refuse("The server did not answer with HTTP.");
                break;
            }
            fStatusSeen = true;
            // HTTP/1.0 closes by default and later versions stay open; a Connection header further
            // down can overrule this.
            keepsConnection = line.left(8).toUpper() != "HTTP/1.0";
            bool ok = false;
            status = line.mid(9, 3).toInt(&ok);
            if (!ok) {
                Refuse("The server's status line is malformed.");
                break;
            }
            // Everything outside the 2xx group counts as an error, 304 included, which sets
            // notModified as well.
            if (line.at(9) != '2') error = true;
            if (status == 304) notModified = true;
            // Only a successful body goes to the sink; the page sent with a 404 is kept in memory.
            // This is settled before the headers, since the Content-Length limit depends on it.
            streamed = fSink && status / 100 == 2;
            continue;
        }
        if (line.isEmpty()) {
            headersDone = true;
            // A HEAD answer may carry the Content-Length of a body that never comes, so waiting
            // for it would not end.
            if (fHead || notModified || status / 100 == 1 || status == 204) complete = true;
            // Judged only at the end of the headers, because a Transfer-Encoding line after
            // "Content-Length: 0" still changes the framing.
            if (!chunked && expectedLength == 0) complete = true;
            break;
        }
        HeaderLine(line);
    }
    if (headersDone) return pos;
    // Finished lines are removed so that the next Feed scans only the unfinished one.
    if (!complete) fRaw.remove(0, pos);
    return 0;
}

void CHttpResponseParser::HeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qlonglong length = value.toLongLong(&ok);
        if (!ok || length < 0) {
            Refuse("The server sent a malformed Content-Length.");
        } else if (fContentLength >= 0 && length != fContentLength) {
            // Which one frames the body is anybody's guess (and a way to smuggle a response): HTTP/1.1
            // makes it an error. The same value repeated is taken as one.
            Refuse("The server sent two different Content-Length values.");
        } else if (length > kMaxBody && !streamed) {
            Refuse("The response body is larger than 256 MiB.");
        } else {
            // Kept apart from expectedLength, which chunked coding sets to -1, so that a second
            // Content-Length can still be compared.
            fContentLength = length;
            // Chunked coding wins in either order: a length after it is not used here, and one
            // before it is undone below.
            if (!chunked) {
                expectedLength = length;
                // The checks above have held the length to kMaxBody, so a server cannot ask for a
                // larger reservation.
                if (!streamed) body.reserve(qsizetype(length));
            }
        }
    } else if (name == "transfer-encoding") {
        if (value.toLower().startsWith("chunked")) {
            chunked = true;
            expectedLength = -1;
            // Gives back the memory that an earlier Content-Length may have reserved.
            body = QByteArray();
        }
    } else if (name == "location") {
        // A Location that could smuggle a header or a second request is not reported.
        if (value.size() <= 255 && HttpText::IsCleanToken(value)) location = value;
    } else if (name == "content-type") {
        if (status / 100 == 2 && HttpText::IsCleanHeaderValue(value)) contentType = value.left(31);
    } else if (name == "connection" || name == "proxy-connection") {
        const QByteArray options = value.toLower();
        // "close" is looked for first, so it wins when both words are present.
        if (options.contains("close"))
            keepsConnection = false;
        else if (options.contains("keep-alive"))
            keepsConnection = true;
    } else if (name == "set-cookie") {
        if (setCookies.size() < 64) setCookies.push_back(value);
    } else if (name.startsWith("vt-")) {
        // The name is already in lower case, so "VT-" lines match too. Completed keeps them for
        // later requests to the same host.
        if (HttpText::IsCleanHeaderValue(line) && idLines.size() < 64) idLines.push_back(line.left(255));
    }
}

void CHttpResponseParser::AddBody(const char* data, std::size_t size) {
    if (size == 0) return;
    // Takes only what is missing: with 10 expected and 8 received, a piece of 5 gives 2 and the
    // rest is dropped.
    if (expectedLength >= 0) size = std::size_t(std::min<int64_t>(int64_t(size), expectedLength - received));
    if (streamed) {
        if (size && !fSink(data, size)) {
            Refuse("The body could not be stored.");
            return;
        }
    } else {
        // Content-Length is checked earlier; this holds the limit for a body that runs until the
        // close.
        if (received + int64_t(size) > kMaxBody) {
            Refuse("The response body is larger than 256 MiB.");
            return;
        }
        body.append(data, qsizetype(size));
    }
    received += int64_t(size);
    // Only a known length ends the body here. A chunked one ends at the empty line after its
    // trailers, an open one at the close.
    if (expectedLength >= 0 && received >= expectedLength) complete = true;
}

// Decodes a chunked body straight from the bytes read: chunk data goes on without being copied, and only the
// short lines between chunks (sizes, their ends, trailers) are kept across reads.
void CHttpResponseParser::ParseChunks(const char* data, std::size_t size) {
    while (size > 0 && !complete) {
        if (fChunkState == EChunk::Data) {
            // Takes the rest of the chunk or the rest of the piece, whichever is shorter, so a
            // chunk may span many reads.
            const std::size_t n = std::size_t(std::min<int64_t>(fChunkLeft, int64_t(size)));
            AddBody(data, n);
            data += n;
            size -= n;
            fChunkLeft -= int64_t(n);
            if (fChunkLeft == 0) fChunkState = EChunk::DataEnd;
            continue;
        }
        const auto* newline = static_cast<const char*>(std::memchr(data, '\n', size));
        const std::size_t take = newline ? std::size_t(newline - data) : size;
        const std::size_t limit = fChunkState == EChunk::Trailer ? kMaxHeaderLine : kMaxChunkLine;
        // Counts the part held from earlier reads too, so a line sent byte by byte meets the same
        // limit.
        if (std::size_t(fLine.size()) + take > limit) {
            Refuse("A chunk size line is too long.");
            return;
        }
        fLine.append(data, qsizetype(take));
        // The line is unfinished; its beginning waits in fLine for the next read.
        if (!newline) return;
        data += take + 1;
        size -= take + 1;
        // Empties fLine as it hands the line over, so the next line starts clean.
        ChunkLine(std::exchange(fLine, QByteArray()));
    }
}

// Moves the state on by one line. "5", five bytes, an empty line, "0" and an empty line pass
// through SizeLine, Data, DataEnd, SizeLine and Trailer, and the last empty line completes the
// response.
void CHttpResponseParser::ChunkLine(QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    if (fChunkState == EChunk::DataEnd) {
        if (!line.isEmpty()) Refuse("A chunk does not end with a line end.");
        fChunkState = EChunk::SizeLine;
        return;
    }
    if (fChunkState == EChunk::Trailer) {
        // Trailer lines are read and dropped; only the empty one means something.
        if (line.isEmpty()) complete = true;
        return;
    }
    // Size line: hexadecimal digits, then perhaps blanks and ";extensions", which are ignored.
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
    const int64_t cap = streamed ? kMaxStreamedChunk : kMaxBody;
    int64_t size = 0;
    bool ok = !digits.isEmpty();
    for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Tested before each multiplication, so size stays near sixteen times the cap at most and
        // cannot overflow, however many digits come. "1a" gives 1, then 1*16+10 = 26.
        if (v < 0 || size > cap) {
            ok = false;
            break;
        }
        size = size * 16 + v;
    }
    if (!ok || size > cap) {
        Refuse(!streamed && size > cap ? "The response body is larger than 256 MiB."
                                       : "A chunk size is malformed.");
        return;
    }
    // Refuses the chunk by its announced size, before any of its data is stored.
    if (!streamed && size + received > kMaxBody) {
        Refuse("The response body is larger than 256 MiB.");
        return;
    }
    if (size == 0) {
        fChunkState = EChunk::Trailer;
    } else {
        fChunkLeft = size;
        fChunkState = EChunk::Data;
    }
}

namespace {
// Cookies belong to a host whatever its port: "Example.org:8080" becomes "example.org".
QByteArray HostWithoutPort(const QByteArray& hostText) {
    const qsizetype colon = hostText.lastIndexOf(':');
    return (colon < 0 ? hostText : hostText.left(colon)).toLower();
}
} // namespace

// --- transaction object ---------------------------------------------------------------------------------

struct THttpTransactObj : QObject {
    TTransportObj* transport = nullptr;
    TMessageProc owner = nullptr;
    void* ownerContext = nullptr;
    // Waits here until the connection is up; Handle sends it on the Connected notification.
    QByteArray request;
    QByteArray lastRequest;
    CHttpResponseParser response;
    QByteArray host; // host text of the last request, with its port when given
    QByteArray path;
    // 2 sends HTTP/1.1, 1 sends HTTP/1.0.
    int version = 2;
    bool keepAlive = false;
    // True while the open connection may carry the next request to the same host.
    bool reusable = false;
    QByteArray referer;
    QByteArray userAgent;
    // Goes out with one request only; StartConnect clears it after use.
    QByteArray customLine;
    // Sent with every request whatever the host, unlike receivedIds, which go back only to the
    // host that sent them.
    std::vector<QByteArray> idList;
    THttpBodySink sink;
    std::vector<std::pair<QByteArray, QByteArray>> receivedIds; // (host, line)
    QTimer quietTimer;
    QByteArray readBuffer;
    int connections = 0;
    // Together with disposed this puts off deletion: a Dispose from within the owner's callback
    // only marks the object, and Handle deletes it on the way out.
    bool inHandler = false;
    bool disposed = false;

    ~THttpTransactObj() override { DropTransport(); }

    // May be called repeatedly. With transport null, late notifications of the old connection no
    // longer match in TransportProc.
    void DropTransport() {
        if (transport) UTransport::Dispose(transport);
        transport = nullptr;
        reusable = false;
    }
    void Notify(unsigned long msg) {
        if (owner) owner(ownerContext, this, msg, nullptr, 0);
    }
    void Completed() {
        quietTimer.stop();
        // Status 0 means no status line was read. A server that closed without a word is thus
        // complete but not in error.
        if (!response.error && response.status / 100 != 2 && response.status != 0) response.error = true;
        for (const QByteArray& line : response.idLines) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            // One line is kept per name: a new one replaces the old, whichever host sent that.
            std::erase_if(receivedIds, [&](const auto& id) {
                return id.second.left(id.second.indexOf(':')).trimmed().toLower() == name;
            });
            // Stored with the port, in the form StartConnect compares with.
            receivedIds.emplace_back(host.toLower(), line);
        }
        response.idLines.clear();
        const QByteArray bareHost = HostWithoutPort(host);
        for (const QByteArray& value : response.setCookies)
            CCookieList::Global().AddFromHeader(value, bareHost, path);
        response.setCookies.clear();
        // A server that ends the connection after this response (an HTTP/1.0 server, "Connection: close")
        // must not get the next request on it: it would be lost.
        if (!reusable || !response.keepsConnection) DropTransport();
    }
    static void TransportProc(void* context, void*, unsigned long msg, const void*, unsigned long);
    void Handle(unsigned long msg);
};

namespace {

// Works on the segments before the query: "/a/b/../c?x=../y" becomes "/a/c?x=../y". The first,
// empty segment stands for the leading slash.
QByteArray NormalisePath(const QByteArray& path) {
    const qsizetype query = path.indexOf('?');
    const QByteArray tail = query < 0 ? QByteArray() : path.mid(query);
    const QList<QByteArray> parts = (query < 0 ? path : path.left(query)).split('/');
    QList<QByteArray> out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& p = parts[i];
        const bool last = i == parts.size() - 1;
        if (p == "..") {
            // The first segment is never removed, so extra ".." stay at the root.
            if (out.size() > 1) out.removeLast();
            // A final ".." or "." names a directory, so an empty segment keeps the slash at the
            // end: "/a/b/.." becomes "/a/".
            if (last) out << QByteArray();
        } else if (p == ".") {
            // Drops empty segments in the middle, so "/a//b" becomes "/a/b".
            if (last) out << QByteArray();
        } else if (p.isEmpty() && i > 0 && !last) {
            continue;
        } else {
            out << p;
        }
    }
    QByteArray joined = out.join('/');
    if (!joined.startsWith('/')) joined.prepend('/');
    return joined + tail;
}

} // namespace

void THttpTransactObj::TransportProc(void* context, void* object, unsigned long msg, const void*,
                                     unsigned long) {
    auto* http = static_cast<THttpTransactObj*>(context);
    // Notifications of a connection since replaced are of no interest.
    if (!http || http->disposed || object != http->transport) return;
    http->Handle(msg);
}

// Passes one transport notification through the parser to the owner. The owner's callback may
// start a new request, dispose of the object or delete it, so what follows each Notify has to
// allow for that.
void THttpTransactObj::Handle(unsigned long msg) {
    QPointer<THttpTransactObj> self(this);
    inHandler = true;
    bool finished = false;
    switch (msg) {
    case kTransportMsg_Connected:
        if (!request.isEmpty()) {
            UTransport::Send(transport, request.constData(), unsigned(request.size()));
            // Cleared once sent, so another Connected notification cannot send it twice.
            request.clear();
        }
        break;
    case kTransportMsg_ConnectFailed:
        DropTransport();
        request.clear();
        // A response that is already complete keeps its result; only an unfinished one becomes an
        // error.
        if (!response.complete) {
            response.Refuse("Could not connect to the web server.");
            finished = true;
        }
        break;
    case kTransportMsg_DataArrived:
    case kTransportMsg_Closed: {
        if (response.complete) {
            // The result stands, but a closed connection must not be kept for the next request.
            if (msg == kTransportMsg_Closed) DropTransport();
            break;
        }
        // Read straight into one reusable buffer: a large body arrives in many pieces. At most 4 MiB per
        // notification, so other work gets its turn; a notification of our own picks up the rest.
        if (readBuffer.isEmpty()) readBuffer.resize(256 * 1024);
        int slice = 0;
        for (; slice < 16 && !response.complete && transport; ++slice) {
            const unsigned long n = UTransport::Receive(transport, readBuffer.data(),
                                                        static_cast<unsigned long>(readBuffer.size()));
            if (n == 0) break;
            response.Feed(readBuffer.constData(), n);
        }
        // All 16 rounds of 256 KiB brought data and more is waiting, so a notification is posted
        // to go on later.
        if (slice == 16 && !response.complete && transport && UTransport::GetReceiveSize(transport) > 0)
            UTransport::PostMessage(transport, kTransportMsg_DataArrived);
        if (!response.complete && (!transport || !UTransport::IsConnected(transport))) {
            if (response.began) {
                response.Closed();
            } else if (!quietTimer.isActive()) {
                // Nothing arrived before the close: give a late answer a moment, then give up.
                quietTimer.start(5000);
            }
        }
        if (response.complete) {
            // Makes Completed drop the connection, which can carry nothing more.
            if (msg == kTransportMsg_Closed) reusable = false;
            finished = true;
        }
        break;
    }
    default:
        break;
    }
    // Runs before the owner hears of it, so the error flag and the cookies are settled if the
    // callback starts the next request.
    if (finished) Completed();
    Notify(msg);
    if (!self) return;
    // The owner gets a Closed message at the end of a response even when the connection stays
    // open. It is left out when the message just passed on was Closed itself.
    if (finished && msg != kTransportMsg_Closed) Notify(kTransportMsg_Closed);
    if (!self) return;
    inHandler = false;
    if (disposed) deleteLater();
}

THttpTransactObj* UHttpTransact::New() {
    auto* http = new THttpTransactObj;
    http->quietTimer.setSingleShot(true);
    QObject::connect(&http->quietTimer, &QTimer::timeout, http, [http] {
        // The wait after a silent close is over: the response ends as complete, with no error
        // text.
        http->response.complete = true;
        http->Completed();
        QPointer<THttpTransactObj> self(http);
        http->Notify(kTransportMsg_Closed);
    });
    http->userAgent = DefaultUserAgent();
    return http;
}

void UHttpTransact::Dispose(THttpTransactObj* http) {
    // Null is accepted here, while the other calls throw on it through Checked.
    if (!http) return;
    http->disposed = true;
    // Cleared before the connection is dropped, so the owner hears nothing more from this object.
    http->owner = nullptr;
    http->quietTimer.stop();
    http->DropTransport();
    if (!http->inHandler) http->deleteLater();
}

static THttpTransactObj* Checked(THttpTransactObj* http) {
    if (!http) throw SError(ErrClass::General, 2);
    return http;
}

void UHttpTransact::SetMessageHandler(THttpTransactObj* http, TMessageProc handler, void* context) {
    Checked(http)->owner = handler;
    http->ownerContext = context;
}

bool UHttpTransact::IsConnected(THttpTransactObj* http) {
    return Checked(http)->transport && UTransport::IsConnected(http->transport);
}

bool UHttpTransact::SplitUrl(const QByteArray& url, QByteArray& host, QByteArray& path) {
    // The prefix takes 7 bytes, so 8 is the least that leaves room for a host.
    if (url.size() < 8 || !url.left(7).toLower().startsWith("http://") || !HttpText::IsCleanToken(url))
        return false;
    const QByteArray rest = url.mid(7);
    qsizetype end = 0;
    while (end < rest.size() && !QByteArray("&+?/#").contains(rest[end]))
        ++end;
    host = rest.left(end);
    path = rest.mid(end);
    if (path.startsWith('#')) path.clear();
    if (path.isEmpty() || path.startsWith('?')) path.prepend('/');
    const qsizetype fragment = path.indexOf('#');
    if (fragment >= 0) path.truncate(fragment);
    // An '@' would put a user name into the host text, which is used for the Host header and the
    // connection.
    if (host.isEmpty() || host.size() > 255 || path.size() > 4096 || host.contains('@')) return false;
    return true;
}

QByteArray UHttpTransact::DefaultUserAgent() {
    return QByteArrayLiteral("Vantrel/1.9.5 (Linux)");
}

bool UHttpTransact::StartConnect(THttpTransactObj* http, const QByteArray& url, int version, bool keepAlive,
                                 bool head, unsigned long) {
    Checked(http);
    // Comes before the checks, so the previous answer is gone even when the call returns false.
    // The sink is copied and stays for later requests.
    http->response.Reset(head, http->sink);
    http->quietTimer.stop();
    if (version == 1 || version == 2) http->version = version;
    // Results are announced only through the owner, so without one nothing is started.
    if (!http->owner) return false;

    QByteArray host;
    QByteArray path;
    bool sameHost = false;
    if (url.left(7).toLower() == "http://") {
        if (!SplitUrl(url, host, path)) return false;
        // Compared with the port, so another port on the same host needs its own connection.
        sameHost = host.compare(http->host, Qt::CaseInsensitive) == 0;
    } else {
        // Relative to the previous request.
        if (http->host.isEmpty() || url.isEmpty() || !HttpText::IsCleanToken(url)) return false;
        host = http->host;
        if (url.startsWith('/')) {
            path = url;
        } else {
            const QByteArray base = http->path.left(http->path.indexOf('?'));
            path = base.left(base.lastIndexOf('/') + 1) + url;
        }
        path = NormalisePath(path);
        sameHost = true;
    }

    const QByteArray bareHost = HostWithoutPort(host);
    char proxyText[256];
    const unsigned long proxySize = UTransport::GetProxyServerAddress(
        kProxy_HTTP, proxyText, sizeof proxyText, bareHost.constData(), bareHost.size());
    const QByteArray proxy(proxyText, qsizetype(proxySize));
    const qsizetype proxyColon = proxy.lastIndexOf(':');
    // Only text with something on both sides of its last colon counts as a proxy; otherwise the
    // connection is direct.
    const bool viaProxy = proxyColon > 0 && proxyColon + 1 < proxy.size();

    QByteArray r;
    // A proxy needs the full URL to know where to go; the server itself gets only the path.
    r += (head ? "HEAD " : "GET ") + (viaProxy ? "http://" + host + path : path) +
         (http->version == 2 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    if (!http->referer.isEmpty()) r += "Referer: " + http->referer + "\r\n";
    if (keepAlive) r += QByteArray(viaProxy ? "Proxy-Connection: " : "Connection: ") + "Keep-Alive\r\n";
    r += "User-Agent: " + http->userAgent + "\r\n";
    r += "Pragma: no-cache\r\n";
    r += "Host: " + host + "\r\n";
    r += "Accept: text/*, image/*, */*\r\n";
    r += "Accept-Language: en\r\n";
    r += "Accept-Charset: iso-8859-1,*,utf-8\r\n";
    // Asks without the port, the form in which cookie domains are stored.
    const QByteArray cookies = CCookieList::Global().CookieLineFor(bareHost, path);
    if (!cookies.isEmpty()) r += "Cookie: " + cookies + "\r\n";
    for (const auto& [from, line] : http->receivedIds)
        if (from == host.toLower()) r += line + "\r\n";
    for (const QByteArray& line : http->idList)
        r += line + "\r\n";
    if (!http->customLine.isEmpty()) r += http->customLine + "\r\n";
    r += "\r\n";
    http->customLine.clear();

    // Remembered before connecting: GetUrl and Completed use them, and the next relative URL
    // builds on them.
    http->host = host;
    http->path = path;
    http->keepAlive = keepAlive;
    http->lastRequest = r;

    // The open connection is used again only for the same host, when the last request allowed it
    // and the server has not closed it since.
    if (sameHost && http->reusable && http->transport && UTransport::IsConnected(http->transport)) {
        http->reusable = keepAlive;
        UTransport::Send(http->transport, r.constData(), unsigned(r.size()));
        return true;
    }
    // Drops the old connection before the new one is made, so nothing it still reports can reach
    // the new response.
    http->DropTransport();
    http->request = r;
    // The port written after the host (or the proxy) wins over the default 80.
    const QByteArray target = viaProxy ? proxy : host;
    const qsizetype colon = target.lastIndexOf(':');
    uint16_t port = 80;
    if (colon >= 0) {
        bool ok = false;
        const uint port32 = target.mid(colon + 1).toUInt(&ok);
        if (!ok || port32 == 0 || port32 > 65535) return false;
        port = uint16_t(port32);
    }
    const QByteArray record =
        TransportAddress::MakeNameRecord(colon >= 0 ? target.left(colon) : target, port);
    http->transport = UTransport::New(1, true, 0);
    http->reusable = keepAlive;
    ++http->connections;
    // Set before connecting, so that no notification is missed.
    UTransport::SetMessageHandler(http->transport, &THttpTransactObj::TransportProc, http);
    try {
        UTransport::StartConnect(http->transport, record.constData(), unsigned(record.size()), 30);
    } catch (const SError&) {
        // A connection that cannot even be started becomes a plain false, with no transport or
        // waiting request left behind.
        http->DropTransport();
        http->request.clear();
        return false;
    }
    return true;
}

bool UHttpTransact::IsComplete(THttpTransactObj* http) {
    return Checked(http)->response.complete;
}

bool UHttpTransact::IsError(THttpTransactObj* http) {
    return Checked(http)->response.error;
}

bool UHttpTransact::IsNotModified(THttpTransactObj* http) {
    return Checked(http)->response.notModified;
}

int UHttpTransact::GetStatus(THttpTransactObj* http) {
    return Checked(http)->response.status;
}

QByteArray UHttpTransact::GetErrorText(THttpTransactObj* http) {
    return Checked(http)->response.errorText;
}

QByteArray UHttpTransact::GetUrl(THttpTransactObj* http) {
    return "http://" + Checked(http)->host + http->path;
}

bool UHttpTransact::GetLocation(THttpTransactObj* http, QByteArray& out) {
    out = Checked(http)->response.location;
    return !out.isEmpty();
}

bool UHttpTransact::SetReferer(THttpTransactObj* http, const QByteArray& referer) {
    // Refusing CR and LF keeps the text from adding header lines of its own. The value stays for
    // all later requests, and an empty one leaves the header out.
    if (!HttpText::IsCleanHeaderValue(referer) || referer.size() > 255) return false;
    Checked(http)->referer = referer;
    return true;
}

bool UHttpTransact::SetUserAgentServer(THttpTransactObj* http, const QByteArray& userAgent) {
    if (!HttpText::IsCleanHeaderValue(userAgent) || userAgent.size() > 255) return false;
    Checked(http)->userAgent = userAgent;
    return true;
}

bool UHttpTransact::SetCustomField(THttpTransactObj* http, const QByteArray& line) {
    // Empty text is allowed and cancels a line set earlier.
    if (!HttpText::IsCleanHeaderValue(line) || line.size() > 255 || (!line.isEmpty() && !line.contains(':')))
        return false;
    Checked(http)->customLine = line;
    return true;
}

void UHttpTransact::SetHttpIDList(THttpTransactObj* http, const std::vector<QByteArray>& lines) {
    // Replaces the whole list. Lines without a colon or with control characters are left out
    // silently, longer ones are cut to 255 bytes.
    Checked(http)->idList.clear();
    for (const QByteArray& line : lines)
        if (HttpText::IsCleanHeaderValue(line) && line.contains(':')) http->idList.push_back(line.left(255));
}

const char* UHttpTransact::ReceiveHttpData(THttpTransactObj* http, std::size_t& size,
                                           QByteArray* contentType) {
    Checked(http);
    if (contentType) *contentType = http->response.contentType;
    // A null pointer means the headers are not complete yet, while size 0 with a pointer means no
    // body is held, as when a sink takes it.
    if (!http->response.headersDone) {
        size = 0;
        return nullptr;
    }
    size = std::size_t(http->response.body.size());
    // Points into the response itself, so it holds only until more body arrives or the next
    // StartConnect resets the response.
    return http->response.body.constData();
}

void UHttpTransact::SetBodySink(THttpTransactObj* http, THttpBodySink sink) {
    // Takes effect with the next StartConnect; the response under way keeps the sink it was reset
    // with.
    Checked(http)->sink = std::move(sink);
}

int64_t UHttpTransact::GetReceivedSize(THttpTransactObj* http) {
    // Counts the body after chunk decoding, including bytes already handed to a sink.
    return Checked(http)->response.received;
}

int64_t UHttpTransact::GetExpectedSize(THttpTransactObj* http) {
    // -1 for a chunked body, whose size is not known beforehand.
    return Checked(http)->response.expectedLength;
}

QByteArray UHttpTransact::LastRequest(THttpTransactObj* http) {
    return Checked(http)->lastRequest;
}

int UHttpTransact::ConnectionCount(THttpTransactObj* http) {
    // Counts connections started, not those that succeeded; a request on a reused connection adds
    // nothing.
    return Checked(http)->connections;
}

void UHttpTransact::WriteHttpCookies(const QString& path) {
    CCookieList::Global().WriteData(path);
}

void UHttpTransact::ReadHttpCookies(const QString& path) {
    CCookieList::Global().ReadData(path);
}
