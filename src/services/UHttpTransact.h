#pragma once
// The small web client: one request at a time over the project's own transports, directly or through the
// proxy in http_proxy (honouring no_proxy), keeping the connection for further requests to the same host.
// It follows nothing by itself: the caller reads the Location and starts the next request.

#include "protocol/UTransport.h"
#include "services/HttpCookies.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct THttpTransactObj;

// Where the body of a successful (2xx) response goes, piece by piece as it arrives, instead of being
// gathered. Returning false stops the response as failed (the bytes could not be stored).
using THttpBodySink = std::function<bool(const char* data, std::size_t size)>;

// Parses one response as its bytes arrive: the status line, the headers, then a body of a known length,
// a chunked body, or one that ends with the connection. Everything the server can size is capped; a body
// handed to a sink is not kept, so only its chunk sizes are bounded.
class CHttpResponseParser {
public:
    static constexpr std::size_t kMaxHeaderLine = 256;
    static constexpr std::size_t kMaxChunkLine = 30;
    static constexpr int64_t kMaxBody = int64_t(256) << 20;
    static constexpr int64_t kMaxStreamedChunk = int64_t(1) << 48;

    // With a sink, the body of a 2xx response goes to it; any other body (an error page, a redirect's
    // text) is still gathered.
    void Reset(bool head, THttpBodySink sink = {});
    void Feed(const char* data, std::size_t size);
    // The connection ended: completes the response (an error when the body was cut short).
    void Closed();

    bool headersDone = false;
    bool complete = false;
    bool error = false;
    bool notModified = false;
    bool chunked = false;
    int status = 0;
    int64_t expectedLength = -1; // -1: not given
    QByteArray location;         // only when clean, at most 255 bytes
    QByteArray contentType;      // 2xx only, at most 31 bytes
    QByteArray errorText;        // why the response failed to parse, empty otherwise
    std::vector<QByteArray> setCookies;
    std::vector<QByteArray> idLines; // whole "VT-..." header lines
    QByteArray body;                 // the gathered body (empty when it went to the sink)
    int64_t received = 0;            // body bytes so far, gathered or handed on
    bool streamed = false;           // this response's body goes to the sink
    bool began = false;              // any byte arrived
    // Whether the server keeps the connection open after this response: HTTP/1.1 unless it says
    // "Connection: close", HTTP/1.0 only when it says "keep-alive".
    bool keepsConnection = false;

    // Ends the response as failed, with the reason.
    void Refuse(const char* why);

private:
    qsizetype ParseHeaders();
    void HeaderLine(const QByteArray& line);
    void ParseChunks(const char* data, std::size_t size);
    void ChunkLine(QByteArray line);
    void AddBody(const char* data, std::size_t size);

    enum class EChunk { SizeLine, Data, DataEnd, Trailer };
    bool fHead = false;
    bool fStatusSeen = false;
    int64_t fContentLength = -1; // the first Content-Length given, so that another value can be told
    THttpBodySink fSink;
    QByteArray fRaw;  // header bytes not yet parsed
    QByteArray fLine; // a chunk size, chunk end or trailer line split across reads
    EChunk fChunkState = EChunk::SizeLine;
    int64_t fChunkLeft = 0;
};

class UHttpTransact {
public:
    static THttpTransactObj* New();
    static void Dispose(THttpTransactObj* http); // null is ignored
    static void SetMessageHandler(THttpTransactObj* http, TMessageProc handler, void* context);
    static bool IsConnected(THttpTransactObj* http);
    // version 1 = HTTP/1.0, 2 = HTTP/1.1. False, with nothing sent, for a URL that cannot be used.
    static bool StartConnect(THttpTransactObj* http, const QByteArray& url, int version, bool keepAlive,
                             bool head, unsigned long reserved = 0);
    static bool IsComplete(THttpTransactObj* http);
    static bool IsError(THttpTransactObj* http);
    static bool IsNotModified(THttpTransactObj* http);
    static int GetStatus(THttpTransactObj* http);
    static QByteArray GetErrorText(THttpTransactObj* http);
    static QByteArray GetUrl(THttpTransactObj* http);
    static bool GetLocation(THttpTransactObj* http, QByteArray& out);
    // False when the text could carry a header of its own (control characters, CR, LF).
    static bool SetReferer(THttpTransactObj* http, const QByteArray& referer);
    static bool SetUserAgentServer(THttpTransactObj* http, const QByteArray& userAgent);
    static bool SetCustomField(THttpTransactObj* http, const QByteArray& line);
    static void SetHttpIDList(THttpTransactObj* http, const std::vector<QByteArray>& lines);
    // Bodies of the 2xx responses to the following requests go to `sink` as they arrive (none of them is
    // then kept for ReceiveHttpData, and they have no size cap); an empty sink gathers them again.
    static void SetBodySink(THttpTransactObj* http, THttpBodySink sink);
    // Body bytes received so far and the announced length (-1 when not given), for progress.
    static int64_t GetReceivedSize(THttpTransactObj* http);
    static int64_t GetExpectedSize(THttpTransactObj* http);
    // The body so far once the headers are finished, else null and 0.
    static const char* ReceiveHttpData(THttpTransactObj* http, std::size_t& size, QByteArray* contentType);
    // The request bytes last sent (tests).
    static QByteArray LastRequest(THttpTransactObj* http);
    // Connections opened so far by this object (tests of connection reuse).
    static int ConnectionCount(THttpTransactObj* http);

    static void WriteHttpCookies(const QString& path);
    static void ReadHttpCookies(const QString& path);

    // Splits an absolute "http://host[:port]/path" URL; false when it is not one or holds blanks or
    // control characters.
    static bool SplitUrl(const QByteArray& url, QByteArray& host, QByteArray& path);
    // The user agent text the application sends.
    static QByteArray DefaultUserAgent();
};
