// The web client against real servers on 127.0.0.1: nginx for plain files, keep-alive and HEAD, a small
// Python server for what nginx will not send (chunk extensions, hostile headers, cookies, Location
// chains), and tinyproxy as http_proxy.

#include "ProcessSupport.h"
#include "services/UHttpTransact.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

// One transaction object and the notifications its owner got.
class Fetcher {
public:
    // The handler is given this object as its context, but Proc ignores every notification; Get
    // learns the outcome by polling. The transaction lives from here to the destructor, so
    // successive Gets on one Fetcher can share a connection, which ConnectionCount then shows.
    Fetcher() : fHttp(UHttpTransact::New()) { UHttpTransact::SetMessageHandler(fHttp, &Fetcher::Proc, this); }
    ~Fetcher() { UHttpTransact::Dispose(fHttp); }
    // Fetches one URL; false when the request could not start or did not complete within `ms`.
    bool Get(const QByteArray& url, bool keepAlive = true, bool head = false, int ms = 10000) {
        // A true result says only that the transaction ended. A 404 or a rejected response
        // completes too, so callers check IsError and GetStatus separately.
        if (!UHttpTransact::StartConnect(fHttp, url, 2, keepAlive, head)) return false;
        return WaitUntil([&] { return UHttpTransact::IsComplete(fHttp); }, ms);
    }
    QByteArray Body() {
        std::size_t size = 0;
        // The bytes are copied into the returned array, so the result does not depend on the
        // transaction's buffer staying as it is. No data gives an empty array.
        const char* data = UHttpTransact::ReceiveHttpData(fHttp, size, nullptr);
        return data ? QByteArray(data, qsizetype(size)) : QByteArray();
    }
    THttpTransactObj* Http() { return fHttp; }

private:
    static void Proc(void*, void*, unsigned long, const void*, unsigned long) {}
    THttpTransactObj* fHttp;
};

// The raw string leaves \r\n as escapes for Python to interpret. /echo and /p/ return the request
// head as the body, which lets a test read exactly what the client sent. A connection serves
// requests in a loop until one lacks a "Connection: keep-alive" line; /once ends it regardless. In
// /chunked, 1a is hexadecimal for the 26 letters and 00005 covers the five digits, so the decoded
// body has 31 bytes.
const char kPythonServer[] = R"PY(
import socket, sys, threading, time
connections = 0
lock = threading.Lock()

def respond(path, headers):
    if path == '/count':
        return b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%d' % (len(str(connections)), connections)
    if path == '/echo' or path.startswith('/p/'):
        body = headers
        return b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n' % len(body) + body
    if path == '/chunked':
        return (b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                b'1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n00005 ; x="y"\r\n01234\r\n0\r\n\r\n')
    if path == '/set':
        return (b'HTTP/1.1 200 OK\r\nSet-Cookie: plain=1\r\nSet-Cookie: scoped=2; Path=/p\r\n'
                b'Set-Cookie: secret=3; Secure\r\nSet-Cookie: foreign=4; Domain=example.org\r\n'
                b'Set-Cookie: tld=5; Domain=.com\r\nVT-Session: abc\r\nContent-Length: 0\r\n\r\n')
    if path.startswith('/hop/'):
        n = int(path[5:])
        if n == 0:
            return b'HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone'
        return b'HTTP/1.1 302 Found\r\nLocation: /hop/%d\r\nContent-Length: 0\r\n\r\n' % (n - 1)
    if path == '/inject':
        return (b'HTTP/1.1 302 Found\r\nLocation: /x\rSet-Cookie: evil=1\r\nContent-Length: 0\r\n\r\n')
    if path == '/once':
        return b'HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nonce'
    if path == '/longheader':
        return b'HTTP/1.1 200 OK\r\nX-Long: ' + b'a' * 5000 + b'\r\nContent-Length: 2\r\n\r\nok'
    return b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n'

def serve(conn):
    data = b''
    try:
        while True:
            while b'\r\n\r\n' not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, data = data.split(b'\r\n\r\n', 1)
            lines = head.split(b'\r\n')
            path = lines[0].split(b' ')[1].decode()
            conn.sendall(respond(path, head + b'\r\n\r\n'))
            if path == '/once':
                # An HTTP/1.0 server: whatever was asked, it closes after its answer (a little later).
                time.sleep(0.3)
                return
            if not any(l.lower() == b'connection: keep-alive' for l in lines[1:]):
                return
    finally:
        conn.close()

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(16)
print('listening on %d' % s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    with lock:
        connections += 1
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// Writes the script to a temporary folder and runs it as a child process. The script binds port 0,
// so the system picks a free port and the object learns it from the line the script prints. Url is
// meaningful only after Start has returned true.
class PythonServer {
public:
    bool Start() {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty() || !fDir.isValid()) return false;
        QFile script(fDir.filePath(QStringLiteral("server.py")));
        if (!script.open(QIODevice::WriteOnly)) return false;
        script.write(kPythonServer);
        // Closing flushes the buffered script to disk; started earlier, Python could read an
        // incomplete file.
        script.close();
        fProcess.start(python, {script.fileName()});
        QByteArray out;
        if (!WaitForOutput(fProcess, out, "listening on ")) return false;
        // 13 is the length of "listening on ". From "listening on 40123\n" this leaves "40123\n",
        // which is trimmed and parsed. Text that is no valid port number gives 0, which the next
        // line turns into a failed start.
        fPort = out.mid(out.indexOf("listening on ") + 13).trimmed().toUShort();
        return fPort != 0;
    }
    ~PythonServer() {
        // The script accepts connections forever, so it has to be killed. Waiting here lets it end
        // before the process object and then the folder are destroyed.
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    QByteArray Url(const char* path) const { return "http://127.0.0.1:" + QByteArray::number(fPort) + path; }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    uint16_t fPort = 0;
};

// nginx serving a folder, logging each request with its connection number.
class Nginx : public ConfiguredDaemon {
public:
    bool Start() {
        // With a list of folders given, findExecutable looks only there and not in PATH. The sbin
        // folder is named because an ordinary user's PATH often leaves it out.
        const QString nginx = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (nginx.isEmpty()) return false;
        // The port is chosen before the daemon runs because both the configuration text and
        // ConfiguredDaemon::Start need it.
        const uint16_t port = FreePort();
        const QByteArray dir = QFile::encodeName(FilePath(QString()));
        QDir().mkpath(FilePath(QStringLiteral("www")));
        // "daemon off" and "master_process off" keep nginx as the single process that was started,
        // instead of one that forks and leaves. The pid file, logs and temp paths all point into
        // the test's own folder, since the built-in locations are usually not writable for an
        // ordinary user. Each access log line starts with the connection's serial number, as in "7
        // GET /small.txt HTTP/1.1".
        const QByteArray config = "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " +
                                  dir +
                                  "/error.log;\nevents { worker_connections 64; }\nhttp {\n  log_format conn "
                                  "'$connection $request';\n"
                                  "  access_log " +
                                  dir + "/access.log conn;\n  client_body_temp_path " + dir +
                                  "/tmp;\n  proxy_temp_path " + dir + "/tmp;\n  fastcgi_temp_path " + dir +
                                  "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir +
                                  "/tmp;\n  server {\n    listen 127.0.0.1:" + QByteArray::number(port) +
                                  ";\n    root " + dir + "/www;\n    keepalive_requests 100;\n  }\n}\n";
        // -e names the error log for the time before the configuration is read, when nginx would
        // otherwise open its built-in path.
        return ConfiguredDaemon::Start(nginx, port, QStringLiteral("nginx.conf"), config,
                                       {QStringLiteral("-e"), FilePath(QStringLiteral("error.log")),
                                        QStringLiteral("-c"), FilePath(QStringLiteral("nginx.conf"))});
    }
    // Call it after Start, which creates the www folder. It returns void because ASSERT_TRUE can
    // only be used in such a function; a failed open ends Put but not the calling test.
    void Put(const QString& name, const QByteArray& bytes) {
        QFile f(FilePath(QStringLiteral("www/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray AccessLog() {
        QFile f(FilePath(QStringLiteral("access.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray Url(const QString& name) const {
        return "http://127.0.0.1:" + QByteArray::number(Port()) + "/" + name.toUtf8();
    }
};

// Proxy variables and the global cookie list belong to the whole process, so each test starts by
// clearing them; otherwise a result could depend on the user's environment or on the test run
// before.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQt();
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        CCookieList::Global().Clear();
    }
};

TEST_F(HttpClientTest, NginxFilesKeepAliveHeadAndErrors) {
    Nginx nginx;
    if (!nginx.Start()) GTEST_SKIP() << "nginx (nginx-light) is not installed or did not start";
    QByteArray big(300000, '\0');
    // i * 7 alone repeats every 256 bytes as a char. The slow term i / 251 shifts each repetition:
    // byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256. A lost or doubled block
    // therefore shows up in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    nginx.Put(QStringLiteral("big.bin"), big);
    nginx.Put(QStringLiteral("small.txt"), "hello\n");

    Fetcher f;
    ASSERT_TRUE(f.Get(nginx.Url(QStringLiteral("big.bin"))));
    EXPECT_FALSE(UHttpTransact::IsError(f.Http()));
    EXPECT_EQ(f.Body(), big);
    ASSERT_TRUE(f.Get(nginx.Url(QStringLiteral("small.txt"))));
    EXPECT_EQ(f.Body(), "hello\n");
    // The answer to HEAD announces the file's length but carries no body. A client that waited for
    // those six bytes would run into Get's timeout.
    ASSERT_TRUE(f.Get(nginx.Url(QStringLiteral("small.txt")), true, true));
    EXPECT_EQ(f.Body(), "");
    ASSERT_TRUE(f.Get(nginx.Url(QStringLiteral("missing"))));
    EXPECT_TRUE(UHttpTransact::IsError(f.Http()));
    EXPECT_EQ(UHttpTransact::GetStatus(f.Http()), 404);
    EXPECT_EQ(UHttpTransact::ConnectionCount(f.Http()), 1);
    // The server saw all four requests on one connection.
    const QList<QByteArray> lines = nginx.AccessLog().trimmed().split('\n');
    // The log is trimmed first because its final newline would yield a fifth, empty element. This
    // has to be an ASSERT, as the loop below calls first() on the list.
    ASSERT_EQ(lines.size(), 4) << nginx.AccessLog().constData();
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.split(' ').first(), lines.first().split(' ').first());

    // Without keep-alive every request has a connection of its own.
    Fetcher g;
    ASSERT_TRUE(g.Get(nginx.Url(QStringLiteral("small.txt")), false));
    ASSERT_TRUE(g.Get(nginx.Url(QStringLiteral("small.txt")), false));
    EXPECT_EQ(g.Body(), "hello\n");
    EXPECT_EQ(UHttpTransact::ConnectionCount(g.Http()), 2);
}

TEST_F(HttpClientTest, PythonServerChunksCookiesLocationsAndHostileHeaders) {
    PythonServer server;
    if (!server.Start()) GTEST_SKIP() << "python3 is not installed";
    Fetcher f;
    ASSERT_TRUE(f.Get(server.Url("/chunked")));
    EXPECT_EQ(f.Body(), "abcdefghijklmnopqrstuvwxyz01234")
        << UHttpTransact::GetStatus(f.Http()) << UHttpTransact::GetErrorText(f.Http()).constData();

    // Order matters from here on: the requests below depend on what /set stored in this step.
    ASSERT_TRUE(f.Get(server.Url("/set")));
    ASSERT_TRUE(f.Get(server.Url("/echo")));
    QByteArray sent = f.Body();
    // Matching the whole line, both line ends included, also proves what was held back: the cookie
    // for /p, the Secure one over plain http, and the two whose Domain does not fit this host.
    EXPECT_TRUE(sent.contains("\r\nCookie: plain=1\r\n")) << sent.constData();
    EXPECT_TRUE(sent.contains("\r\nVT-Session: abc\r\n")) << sent.constData();
    ASSERT_TRUE(f.Get(server.Url("/p/x")));
    // /p/x lies under /p, so the scoped cookie joins in, and it comes first because its path is
    // the longer one.
    EXPECT_TRUE(f.Body().contains("\r\nCookie: scoped=2; plain=1\r\n")) << f.Body().constData();

    // Another host name for the same server gets neither the cookies nor the id line.
    const QByteArray other = server.Url("/echo").replace("127.0.0.1", "localhost");
    Fetcher g;
    ASSERT_TRUE(g.Get(other));
    EXPECT_FALSE(g.Body().contains("Cookie:")) << g.Body().constData();
    ASSERT_TRUE(f.Get(other));
    EXPECT_FALSE(f.Body().contains("Cookie:")) << f.Body().constData();
    EXPECT_FALSE(f.Body().contains("VT-Session")) << f.Body().constData();

    // After an HTTP/1.0 answer the next request goes on a new connection, not the one the server ends.
    ASSERT_TRUE(f.Get(server.Url("/once")));
    EXPECT_EQ(f.Body(), "once");
    // The server closes only 0.3 seconds after answering, so the old connection still looks open
    // at this point. A request sent on it would never be read.
    ASSERT_TRUE(f.Get(server.Url("/p/after-once"))) << UHttpTransact::GetErrorText(f.Http()).constData();
    EXPECT_FALSE(UHttpTransact::IsError(f.Http())) << UHttpTransact::GetErrorText(f.Http()).constData();
    EXPECT_TRUE(f.Body().startsWith("GET /p/after-once ")) << f.Body().constData();

    // A Location chain, followed by the caller.
    ASSERT_TRUE(f.Get(server.Url("/hop/3")));
    int hops = 0;
    QByteArray location;
    // The chain runs /hop/3, /hop/2, /hop/1, /hop/0, which makes three hops; the final 200 has no
    // Location and ends the loop. The limit of 5 stops a chain that never ends. The server sends
    // bare paths, yet the location goes straight into Get, so GetLocation has to deliver a
    // complete URL.
    while (UHttpTransact::GetLocation(f.Http(), location) && hops < 5) {
        ASSERT_TRUE(f.Get(location));
        ++hops;
    }
    EXPECT_EQ(hops, 3);
    EXPECT_EQ(f.Body(), "done");

    // A Location carrying a header of its own is not reported; an overlong header line fails the response.
    ASSERT_TRUE(f.Get(server.Url("/inject")));
    EXPECT_FALSE(UHttpTransact::GetLocation(f.Http(), location)) << location.constData();
    // Get still returns true: the refusal appears as an error with a text, although the status
    // line said 200 and a valid body followed.
    ASSERT_TRUE(f.Get(server.Url("/longheader")));
    EXPECT_TRUE(UHttpTransact::IsError(f.Http()));
    EXPECT_FALSE(UHttpTransact::GetErrorText(f.Http()).isEmpty());

    // Both must be refused before any connection is made, so nothing needs to listen at that
    // address. A line break or space in the URL would break up the request line.
    for (const QByteArray& bad :
         {QByteArray("http://127.0.0.1/a\r\nX: y"), QByteArray("http://127.0.0.1/a b")})
        EXPECT_FALSE(UHttpTransact::StartConnect(f.Http(), bad, 2, true, false));
    EXPECT_FALSE(UHttpTransact::SetCustomField(f.Http(), "X-A: 1\r\nX-B: 2"));
}

TEST_F(HttpClientTest, ThroughTinyproxy) {
    const QString tinyproxy = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (tinyproxy.isEmpty()) GTEST_SKIP() << "tinyproxy is not installed";
    PythonServer server;
    if (!server.Start()) GTEST_SKIP() << "python3 is not installed";
    ConfiguredDaemon proxy;
    const uint16_t port = FreePort();
    ASSERT_TRUE(proxy.Start(
        tinyproxy, port, QStringLiteral("tinyproxy.conf"),
        "Port " + QByteArray::number(port) +
            "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n",
        {QStringLiteral("-d"), QStringLiteral("-c"), proxy.FilePath(QStringLiteral("tinyproxy.conf"))}));
    // The variable is set just for this one fetch and removed before the ASSERT, so a failure
    // cannot leave it behind.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(port) + "/");
    Fetcher f;
    const bool fetched = f.Get(server.Url("/echo"));
    qunsetenv("http_proxy");
    ASSERT_TRUE(fetched);
    const QByteArray request = UHttpTransact::LastRequest(f.Http());
    // A proxy needs the full URL in the request line, where a direct request has only the path, as
    // in "GET /p/after-once ".
    EXPECT_TRUE(request.startsWith("GET " + server.Url("/echo") + " HTTP/1.1\r\n")) << request.constData();
    EXPECT_TRUE(request.contains("\r\nProxy-Connection: Keep-Alive\r\n"));
    // LastRequest shows what the client wrote, while the echoed body shows what reached the
    // server. The Via line is added by the proxy, which proves the request really passed through
    // it.
    EXPECT_TRUE(f.Body().toLower().contains("via:")) << f.Body().constData();
}

} // namespace
