// The web client's response parser, cookie store, Cookies file and id list, from their bytes.
#include "services/HttpCookies.h"
#include "services/UHttpTransact.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// Feeds literal bytes to the HTTP response parser, cookie list, id list and URL splitter and
// compares what comes out with exact values. ParseWhole and ParseBytewise run one response through
// a single Feed and through one Feed per byte, so state lost between reads shows up as a
// difference. ParseStreamed adds a sink and chosen cut points. A parser needs Reset before its
// first Feed, and Closed once the connection's end matters. The cookie tests work on a list held
// by their fixture, and the file round trip uses a temporary folder.
CHttpResponseParser ParseWhole(const QByteArray& bytes, bool head = false) {
    CHttpResponseParser p;
    p.Reset(head);
    p.Feed(bytes.constData(), std::size_t(bytes.size()));
    return p;
}

// The same response fed one byte at a time must give the same result.
CHttpResponseParser ParseBytewise(const QByteArray& bytes) {
    CHttpResponseParser p;
    // False means a body is expected; with true the response is finished as soon as its headers
    // are.
    p.Reset(false);
    for (char c : bytes)
        p.Feed(&c, 1);
    return p;
}

// The flags are independent: complete means no more bytes are awaited, and a malformed response
// sets it together with error. The until-close row stays incomplete because Closed is not called
// here.
TEST(HttpResponseTest, BodiesAndFlags) {
    struct Case {
        const char* name;
        QByteArray response;
        bool complete;
        // Also true for well-formed responses outside 2xx, such as the 304 and 404 rows.
        bool error;
        QByteArray body;
    };
    // Chunk sizes are hexadecimal: 1a is the 26 letters, and 5 more digits make a 31-byte body.
    // 268435457 is one byte over 256 MiB. The 40 zeros followed by 1 still mean a size of 1, so
    // that row fails on the length of the line, not on its value.
    const Case cases[] = {
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n5\r\n"
         "01234\r\n0\r\n\r\n",
         true, false, "abcdefghijklmnopqrstuvwxyz01234"},
        {"chunk extensions, big sizes, trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000003;name=value\r\nabc\r\n00002 "
         "\r\nde\r\n0\r\n"
         "X-Trailer: 1\r\n\r\n",
         true, false, "abcde"},
        {"content length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, false, "hello"},
        {"content length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, false, ""},
        {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", true, true, ""},
        {"not found still has a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", true, true,
         "no"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\npartial", false, false, "partial"},
        {"header line too long", "HTTP/1.1 200 OK\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n", true, true,
         ""},
        {"chunk size line too long",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(40, '0') +
             "1\r\nx\r\n0\r\n\r\n",
         true, true, ""},
        {"chunk size over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n",
         true, true, ""},
        {"content length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n", true, true,
         ""},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", true, true, ""},
        {"bad chunk digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, true, ""},
        // Two lengths that differ leave the body's end in doubt; the same length repeated is one.
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello",
         true, true, ""},
        {"two different lengths, the longer first",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\ncontent-length: 5\r\n\r\nhelloworld", true, true, ""},
        {"two different lengths beside chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"
         "1\r\na\r\n0\r\n\r\n",
         true, true, ""},
        {"the same length twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length:  5\r\n\r\nhelloEXTRA", true, false,
         "hello"},
    };
    for (const Case& c : cases) {
        // Both results must match the same expectations, so a row also fails if only one way of
        // feeding goes wrong.
        for (const CHttpResponseParser& p : {ParseWhole(c.response), ParseBytewise(c.response)}) {
            EXPECT_EQ(p.complete, c.complete) << c.name;
            EXPECT_EQ(p.error, c.error) << c.name;
            EXPECT_EQ(p.body, c.body) << c.name;
        }
    }
}

// Whether the next request may go on the same connection.
TEST(HttpResponseTest, ConnectionKeptOnlyWhenTheServerKeepsIt) {
    // HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to
    // keep it. Proxy-Connection counts like Connection, the value's case is ignored, and
    // keep-alive is found within a comma list. Content-Length: 0 gives each response a definite
    // end, so only the version and these headers decide.
    const std::pair<QByteArray, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Upgrade\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& [response, kept] : cases) {
        EXPECT_EQ(ParseWhole(response).keepsConnection, kept) << response.constData();
        EXPECT_EQ(ParseBytewise(response).keepsConnection, kept) << response.constData();
    }
}

TEST(HttpResponseTest, HeadersHandedToTheCaller) {
    CHttpResponseParser p = ParseWhole("HTTP/1.1 302 Found\r\nlocation: http://a.example/next\r\n"
                                       "Content-Type: text/html; charset=iso-8859-1; more-than-31-bytes\r\n"
                                       "Set-Cookie: a=1; Path=/\r\nVT-Id: 42\r\nContent-Length: 0\r\n\r\n");
    // The header was sent as "location", so names are matched without regard to case.
    EXPECT_EQ(p.location, "http://a.example/next");
    EXPECT_EQ(p.contentType, ""); // only for 2xx
    EXPECT_EQ(p.setCookies, std::vector<QByteArray>{"a=1; Path=/"});
    // Cookies are handed over as the value alone, but id lines keep their name, the "name: value"
    // form that CHttpIDList::AddID takes.
    EXPECT_EQ(p.idLines, std::vector<QByteArray>{"VT-Id: 42"});
    EXPECT_TRUE(p.notModified == false && p.complete && p.error);

    p = ParseWhole("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1; more\r\n"
                   "Location: http://a/\x01x\r\nContent-Length: 0\r\n\r\n");
    // The first 31 bytes end with the space after the second semicolon, so "more" is cut off.
    EXPECT_EQ(p.contentType, QByteArray("text/html; charset=iso-8859-1; more").left(31));
    EXPECT_EQ(p.location, ""); // a control character: not reported

    p = ParseWhole("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true);
    // The announced 100 bytes never come, yet the response is complete, because it was parsed with
    // head set.
    EXPECT_TRUE(p.complete && p.headersDone && !p.error);

    // A body cut short by the close is an error, not a success.
    p = ParseWhole("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    // Only 5 of 100 bytes have arrived, so the close ends the wait as a failure.
    p.Closed();
    EXPECT_TRUE(p.complete && p.error);
    p = ParseWhole("HTTP/1.0 200 OK\r\n\r\nall of it");
    // With neither a length nor chunks, the close is the regular end of the body, so the same call
    // gives success here.
    p.Closed();
    EXPECT_TRUE(p.complete && !p.error);
}

// A body handed to a sink as it arrives: whatever way the bytes are split across reads (a chunk size line,
// its extension, the line ends or the trailer cut anywhere), the sink gets exactly the body and nothing is
// gathered.
struct SStreamed {
    CHttpResponseParser parser;
    QByteArray sunk;
    // Separates a sink that was never called from one that was handed no bytes.
    int calls = 0;
};

// The cuts are ascending offsets into the bytes; each piece runs from the previous cut to the next
// one. With no cuts the whole response goes in one Feed.
std::unique_ptr<SStreamed> ParseStreamed(const QByteArray& bytes, const std::vector<qsizetype>& cuts,
                                         bool closeAtEnd = false) {
    auto s = std::make_unique<SStreamed>();
    // The sink keeps a raw pointer to the struct that also holds the parser. The struct therefore
    // lives on the heap and is returned by unique_ptr: handing over the pointer leaves its address
    // unchanged, while returning the struct by value could leave the sink pointing at a dead
    // object.
    s->parser.Reset(false, [p = s.get()](const char* data, std::size_t size) {
        p->sunk.append(data, qsizetype(size));
        ++p->calls;
        // True tells the parser that the bytes were taken; false makes the response fail.
        return true;
    });
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        // Two equal cuts give a Feed of size 0, which must change nothing.
        s->parser.Feed(bytes.constData() + at, std::size_t(cut - at));
        at = cut;
    }
    s->parser.Feed(bytes.constData() + at, std::size_t(bytes.size() - at));
    if (closeAtEnd) s->parser.Closed();
    return s;
}

TEST(HttpStreamTest, EverySplitGivesTheSameBody) {
    struct Case {
        const char* name;
        QByteArray response;
        QByteArray body;
        bool closeAtEnd;
    };
    // The chunks of 3, 2 and 1 bytes add up to "abcdef". One extension has a semicolon inside
    // quotes, and the last chunk has an extension and two trailer lines after it.
    const Case cases[] = {
        {"chunked with extensions and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=\"v;x\"\r\nabc\r\n00002 \r\nde\r\n"
         "1\r\nf\r\n0;last\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n",
         "abcdef", false},
        {"content length, bytes after it ignored",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nbodyend-EXTRA", "bodyend", false},
        {"until the close", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it", true},
    };
    for (const Case& c : cases) {
        const auto bytewise = [&] {
            std::vector<qsizetype> cuts;
            // Cuts at 1 to size - 1 leave exactly one byte for each Feed, including the last one
            // after the loop.
            for (qsizetype i = 1; i < c.response.size(); ++i)
                cuts.push_back(i);
            return ParseStreamed(c.response, cuts, c.closeAtEnd);
        }();
        EXPECT_EQ(bytewise->sunk, c.body) << c.name << " byte by byte";
        EXPECT_TRUE(bytewise->parser.complete && !bytewise->parser.error) << c.name;
        for (qsizetype first = 1; first < c.response.size(); ++first) {
            // The first cut visits every offset, while the second moves in steps of 3 to keep the
            // number of runs down. For 10 bytes and a first cut at 1, the second falls at 1, 4 and
            // 7. Starting at the first cut includes the case of a single split with an empty Feed.
            for (qsizetype second = first; second < c.response.size(); second += 3) {
                const auto s = ParseStreamed(c.response, {first, second}, c.closeAtEnd);
                SCOPED_TRACE(testing::Message() << c.name << " cut at " << first << " and " << second);
                EXPECT_EQ(s->sunk, c.body);
                EXPECT_TRUE(s->parser.complete && !s->parser.error && s->parser.streamed);
                EXPECT_TRUE(s->parser.body.isEmpty());
                // The count covers body bytes only: 6 for the chunked row, without size lines,
                // extensions or trailers, and 7 for the row with extra bytes.
                EXPECT_EQ(s->parser.received, c.body.size());
            }
        }
    }
}

TEST(HttpStreamTest, ErrorsCapsAndWhatIsNotStreamed) {
    // An error page or a redirect's text is gathered even with a sink: only a 2xx body is the payload.
    auto s = ParseStreamed("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", {});
    EXPECT_EQ(s->calls, 0);
    EXPECT_EQ(s->parser.body, "gone");
    EXPECT_TRUE(s->parser.error && !s->parser.streamed);

    // Nothing of a body whose length is in doubt reaches the sink.
    s = ParseStreamed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd", {});
    // Both lengths are known before the first body byte, so the conflict is found before the sink
    // could be called.
    EXPECT_EQ(s->calls, 0);
    EXPECT_TRUE(s->parser.complete && s->parser.error);

    // A body cut short is still an error, chunked or with a length.
    for (const QByteArray& cut :
         {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
          QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part"),
          QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n")}) {
        // The first has 5 of 100 bytes. The second announces hex 10, which is 16, but brings 9.
        // The third has its zero chunk but lacks the blank line that ends the trailer, so even a
        // whole body counts as cut short.
        s = ParseStreamed(cut, {}, true);
        EXPECT_TRUE(s->parser.complete && s->parser.error) << cut.constData();
    }

    // Nothing of a streamed body is kept, so it has no 256 MiB cap; chunk sizes stay bounded.
    s = ParseStreamed("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nab", {});
    // Two bytes of 1 TiB have arrived, so the parser is simply waiting.
    EXPECT_TRUE(!s->parser.error && !s->parser.complete);
    EXPECT_EQ(s->parser.expectedLength, int64_t(1) << 40);
    // Zero capacity shows that no buffer was reserved from the announced length either.
    EXPECT_EQ(s->parser.body.capacity(), 0);
    s = ParseStreamed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\nab", {});
    // Hex 40000000 is 1 GiB, beyond the cap for gathered bodies but accepted for a streamed chunk.
    EXPECT_TRUE(!s->parser.error && s->parser.received == 2);
    s = ParseStreamed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000\r\n", {});
    EXPECT_TRUE(s->parser.error);

    // A sink that cannot store the bytes ends the response as failed.
    CHttpResponseParser p;
    int calls = 0;
    // Accepts the first piece and refuses the second: "ab" makes calls 1 and returns true, "cd"
    // makes it 2 and returns false.
    p.Reset(false, [&](const char*, std::size_t) { return ++calls < 2; });
    const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab";
    p.Feed(response.constData(), std::size_t(response.size()));
    p.Feed("cd", 2);
    p.Feed("ef", 2);
    EXPECT_TRUE(p.complete && p.error);
    // Still 2 after the third Feed, so nothing reaches the sink once it has refused.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(p.errorText.isEmpty());
}

TEST(HttpUrlTest, SplitAndRefuse) {
    QByteArray host, path;
    EXPECT_TRUE(UHttpTransact::SplitUrl("HTTP://Example.org:8080/a/b?c=1", host, path));
    // The scheme is matched in any case, the host keeps its spelling, and the port stays part of
    // it.
    EXPECT_EQ(host, "Example.org:8080");
    EXPECT_EQ(path, "/a/b?c=1");
    EXPECT_TRUE(UHttpTransact::SplitUrl("http://h", host, path));
    // A URL without a path gets "/", so a request line can be built from the result.
    EXPECT_EQ(path, "/");
    // Refused are an empty host, another scheme, a space, a line break that would start a new
    // header line, a control character and a user name before the host.
    for (const QByteArray& bad :
         {QByteArray("http://"), QByteArray("ftp://h/"), QByteArray("http://h/a b"),
          QByteArray("http://h/\r\nX: y"), QByteArray("http://h/\x7f"), QByteArray("http://u@h/")})
        EXPECT_FALSE(UHttpTransact::SplitUrl(bad, host, path)) << bad.toStdString();
}

// GoogleTest builds a new fixture for each test, so no cookies carry over from one test to the
// next.
class CookieTest : public ::testing::Test {
protected:
    CCookieList fList;
};

TEST_F(CookieTest, DomainRules) {
    struct Case {
        const char* setCookie;
        const char* from;
        const char* to;
        // False covers both a cookie refused when it was set and one stored but not matched to the
        // request.
        bool sent;
    };
    // A leading dot in Domain makes no difference, and a match must begin at a label:
    // badexample.org ends in example.org but gets nothing. The Secure row is not sent even to the
    // host that set it. For an IP address a partial Domain such as 0.1 is no match, although the
    // text ends that way.
    const Case cases[] = {
        {"a=1", "www.example.org", "www.example.org", true},
        {"a=1", "www.example.org", "sub.www.example.org", false}, // host-only
        {"a=1; Domain=example.org", "www.example.org", "other.example.org", true},
        {"a=1; Domain=.example.org", "www.example.org", "example.org", true},
        {"a=1; Domain=example.org", "www.example.org", "badexample.org", false},
        {"a=1; Domain=ample.org", "www.example.org", "ample.org", false}, // not the host's domain: refused
        {"a=1; Domain=org", "www.example.org", "other.org", false},       // a bare top-level name
        {"a=1; Domain=.com", "shop.com", "evil.com", false},
        {"a=1; Domain=other.net", "www.example.org", "other.net", false},
        {"a=1; Secure", "www.example.org", "www.example.org", false},
        {"a=1; Domain=0.1", "127.0.0.1", "127.0.0.1", false},
        {"noequals", "h.example", "h.example", false},
    };
    for (const Case& c : cases) {
        // Without this, a cookie left from an earlier row could be sent in a row that expects
        // none.
        fList.Clear();
        fList.AddFromHeader(c.setCookie, c.from, "/");
        EXPECT_EQ(!fList.CookieLineFor(c.to, "/").isEmpty(), c.sent) << c.setCookie << " to " << c.to;
    }
}

TEST_F(CookieTest, PathOrderReplacementExpiryAndLimit) {
    fList.AddFromHeader("outer=1; Path=/", "h.example", "/");
    fList.AddFromHeader("inner=2; Path=/a", "h.example", "/");
    fList.AddFromHeader("other=3; Path=/ab", "h.example", "/");
    // The longer path goes first although it was stored second. /ab is left out because a path
    // matches only up to a slash, not as a bare prefix.
    EXPECT_EQ(fList.CookieLineFor("h.example", "/a/b"), "inner=2; outer=1");
    fList.AddFromHeader("OUTER=9; Path=/", "h.example", "/");
    // Names are compared without case, so OUTER replaces outer and brings its own spelling. The
    // cookie for /a does not apply to "/".
    EXPECT_EQ(fList.CookieLineFor("h.example", "/"), "OUTER=9");
    // A date in the past deletes the stored cookie; the name and path must be those it was stored
    // with.
    fList.AddFromHeader("inner=x; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Path=/a", "h.example", "/");
    EXPECT_EQ(fList.CookieLineFor("h.example", "/a/b"), "OUTER=9");

    fList.Clear();
    for (int i = 0; i < 251; ++i)
        fList.AddFromHeader("c" + QByteArray::number(i) + "=v", "h.example", "/");
    ASSERT_EQ(fList.Cookies().size(), 250u);
    // The 251st cookie pushes out the oldest, c0, so the list now begins with c1.
    EXPECT_EQ(fList.Cookies().front().text, "c1=v");
}

TEST_F(CookieTest, ExpiryDates) {
    SCalendarDate date;
    ASSERT_TRUE(CCookieList::ConvertExpiredDate("Wednesday, 09-Jun-2021 10:18:14 GMT", date));
    // The parsed date is kept in local time, so the expected value is converted too, and the test
    // holds in any time zone.
    const QDateTime local = QDateTime(QDate(2021, 6, 9), QTime(10, 18, 14), QTimeZone::utc()).toLocalTime();
    EXPECT_EQ(date.values[0], local.date().year());
    EXPECT_EQ(date.values[3], local.time().hour());
    // The weekday follows Qt's numbering, from 1 for Monday to 7 for Sunday.
    EXPECT_EQ(date.values[6], local.date().dayOfWeek());
    EXPECT_TRUE(CCookieList::ConvertExpiredDate("Sun, 06 Nov 2094 08:49:37 GMT", date));
    EXPECT_FALSE(CCookieList::IsExpired(date));
    // The strings fail on a missing GMT, an unknown weekday, day 32, hour 24, a day February does
    // not have, an unknown month and empty input.
    for (const char* bad :
         {"Sun, 06 Nov 1994 08:49:37", "Fun, 06 Nov 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Xyz 1994 1:2:3 GMT", ""})
        EXPECT_FALSE(CCookieList::ConvertExpiredDate(bad, date)) << bad;
}

TEST_F(CookieTest, CookiesFileBytesAndMode) {
    fList.AddFromHeader("kept=1; Domain=example.org; Path=/p; Expires=Sun, 06 Nov 2094 08:49:37 GMT",
                        "www.example.org", "/");
    // Without an expiry date this cookie lasts for the session only, so it must not appear in the
    // file.
    fList.AddFromHeader("session=2", "www.example.org", "/");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Cookies"));
    fList.WriteData(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The same QFile is opened again for writing further down, which needs it closed first.
    f.close();
    SCalendarDate date;
    ASSERT_TRUE(CCookieList::ConvertExpiredDate("Sun, 06 Nov 2094 08:49:37 GMT", date));
    // The size 32 is passed because the literal contains zero bytes, at which a plain C string
    // would end. The 6, 12 and 2 before the texts are their lengths; the domain is stored with a
    // leading dot that the header did not have.
    QByteArray expected("\x00\x01\x00\x00\x00\x01\x00\x00\x00\x06kept=1\x0c.example.org\x02/p", 32);
    // Each date value takes two bytes, high byte first, whatever the machine's own byte order.
    for (uint16_t v : date.values) {
        expected += char(v >> 8);
        expected += char(v & 0xFF);
    }
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(bytes.toHex(), expected.toHex());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CCookieList read;
    read.ReadData(path);
    ASSERT_EQ(read.Cookies().size(), 1u);
    // The request goes to a subdomain and a deeper path, so it matches only if Domain and Path
    // survived the round trip.
    EXPECT_EQ(read.CookieLineFor("a.example.org", "/p/x"), "kept=1");
    EXPECT_EQ(read.CookieLineFor("notexample.org", "/p/x"), "");

    // Only session cookies left: the file goes.
    fList.Clear();
    fList.AddFromHeader("session=2", "www.example.org", "/");
    fList.WriteData(path);
    EXPECT_FALSE(QFile::exists(path));
    // An unreadable file is deleted.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // It starts like the good file above but has 0 where that one has 1, and ReadData rejects it.
    f.write(QByteArray("\x00\x01\x00\x00\x00\x00", 6));
    f.close();
    read.ReadData(path);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(HttpIDListTest, SectionBytesAndRules) {
    CHttpIDList list;
    EXPECT_FALSE(list.AddID("no colon"));
    // A line break inside an id would become a second header line when sent.
    EXPECT_FALSE(list.AddID("VT-A: x\r\nInjected: y"));
    EXPECT_TRUE(list.AddID("VT-A: 1"));
    EXPECT_TRUE(list.AddID("VT-B: 2"));
    EXPECT_TRUE(list.AddID("vt-a: 3")); // replaces VT-A
    EXPECT_TRUE(list.AddID("VT-B:"));   // removes VT-B
    // Only the replacement is left, with the name spelled as it was last given.
    EXPECT_EQ(list.GetIDList(), std::vector<QByteArray>{"vt-a: 3"});
    const QByteArray section = list.WriteData();
    // The 14 bytes are 2, then 4, then a length byte of 7 and the 7 characters of the id.
    EXPECT_EQ(section, QByteArray("\x00\x02\x00\x00\x00\x01\x07vt-a: 3", 14));

    CHttpIDList read;
    EXPECT_TRUE(
        read.ReadData(reinterpret_cast<const uint8_t*>(section.constData()), std::size_t(section.size())));
    EXPECT_EQ(read.GetIDList(), list.GetIDList());
    const QByteArray v1("\x00\x01\x00\x00\x00\x01\x00\x00\x00\x0eVT-X: 1\r\nVT-Y:\x01z\x01w", 28);
    CHttpIDList old;
    EXPECT_TRUE(old.ReadData(reinterpret_cast<const uint8_t*>(v1.constData()), std::size_t(v1.size())));
    // This layout holds the ids as one 14-byte block with line breaks between them. VT-Y has no
    // value and is dropped, as in AddID, and the bytes after the block add no ids.
    EXPECT_EQ(old.GetIDList(), std::vector<QByteArray>{"VT-X: 1"});
    // Refused are a section with no entries, an unknown leading number, a count of 2 with a single
    // entry, and input too short for its first field. The literal is split before "abc" because
    // those letters are hex digits and would be read as part of the \x03 escape.
    for (const QByteArray& bad :
         {QByteArray("\x00\x02\x00\x00\x00\x00", 6), QByteArray("\x00\x03\x00\x00\x00\x01", 6),
          QByteArray("\x00\x02\x00\x00\x00\x02\x03"
                     "abc",
                     10),
          QByteArray("\x00", 1)}) {
        CHttpIDList l;
        EXPECT_FALSE(l.ReadData(reinterpret_cast<const uint8_t*>(bad.constData()), std::size_t(bad.size())));
    }
}

} // namespace
