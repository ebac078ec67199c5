// Server banners: the page scan and link completion, and the banner tasks against a small local web
// server and a scripted Vantrel server (whose port + 1 takes the banner's transfer connection).
#include "support/FilesTestSupport.h"

#include "base/FourCC.h"
#include "client/CMyTask.h"
#include "protocol/Catalogue.h"
#include "services/Banners.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// The parameter takes exactly four characters and the closing zero, so a code of another length
// does not compile.
uint32_t Code(const char (&text)[5]) {
    return FourCC(text).ToU32();
}

TEST(BannerPage, FirstImageTagItsLinkAndItsAlternateText) {
    struct SCase {
        const char* page;
        bool found;
        const char* image;
        const char* link;
        const char* alt;
    };
    // Tags and attributes are found in upper or lower case. The image address comes back as
    // written, while the link is completed against the page's address. In the case with width and
    // height the alternate text starts 32 bytes after the src value, so it is passed over but the
    // image still counts.
    const SCase cases[] = {
        {"<html><A HREF=\"/shop\"><IMG SRC=\"pic.gif\" ALT=\"Our shop\"></a>", true, "pic.gif",
         "http://web.example/shop", "Our shop"},
        {"<a href=\"../x.html\"><img src=\"http://cdn.example/b.jpg\"></a>", true, "http://cdn.example/b.jpg",
         "http://web.example/x.html", ""},
        {"<a href=\"mailto:me@example.org\"><img src=\"a.gif\"></a>", true, "a.gif", "mailto:me@example.org",
         ""},
        {"<p><img src=\"a.gif\"></p>", true, "a.gif", "", ""},
        // The alternate text must start within 25 bytes of the src value's end.
        {"<img src=\"a.gif\" width=\"100\" height=\"100\" alt=\"far away\">", true, "a.gif", "", ""},
        {"<img width=1>", false, "", "", ""},
        {"no pictures here", false, "", "", ""},
        {"<img src=\"unterminated", false, "", "", ""},
    };
    for (const SCase& c : cases) {
        SMyImageTag tag;
        EXPECT_EQ(SearchImageTag(c.page, "http://web.example/dir/page.html", tag), c.found) << c.page;
        // Without an image the contents of the tag are not looked at.
        if (!c.found) continue;
        EXPECT_EQ(tag.imageUrl, c.image) << c.page;
        EXPECT_EQ(tag.link, c.link) << c.page;
        EXPECT_EQ(tag.alternateText, c.alt) << c.page;
    }
}

TEST(BannerPage, LinkCompletion) {
    const QByteArray page = "http://web.example/a/b/page.html";
    EXPECT_EQ(CheckURL("HTTP://other.example/x", false, page), "HTTP://other.example/x");
    // The link replaces what follows the last slash of the page's address. A leading "../" drops
    // one directory more, so "a/b/page.html" with "../x.html" gives "a/x.html".
    EXPECT_EQ(CheckURL("x.html", false, page), "http://web.example/a/b/x.html");
    EXPECT_EQ(CheckURL("/x.html", false, page), "http://web.example/a/x.html");
    EXPECT_EQ(CheckURL("../x.html", false, page), "http://web.example/a/x.html");
    // A page address without a path gets the slash that separates the host from the link.
    EXPECT_EQ(CheckURL("x.html", false, "http://web.example"), "http://web.example/x.html");
    // The second argument decides whether a vantrel link counts as complete. With false the same
    // text is treated as relative and put behind the page's directory.
    EXPECT_EQ(CheckURL("vantrel://srv.example/", true, page), "vantrel://srv.example/");
    EXPECT_EQ(CheckURL("vantrel://srv.example/", false, page),
              "http://web.example/a/b/vantrel://srv.example/");
    EXPECT_EQ(CheckURL("x.html", false, "https://web.example/p"), ""); // only http:// pages complete links
    // Spaces in front are skipped, and the link ends at the next space.
    EXPECT_EQ(CheckURL("  spaced  words", false, page), "http://web.example/a/b/spaced");
}

// A web server that answers requests by path, keeping its connections open as keep-alive servers do.
class WebServer : public QObject {
public:
    std::map<QByteArray, QByteArray> answers; // path -> whole response; a missing path gets no answer
    QStringList requests;
    QTcpServer server;
    bool Listen() {
        // The system picks the port, so Url gives a usable address only after this has succeeded.
        if (!server.listen(QHostAddress::LocalHost)) return false;
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in pieces, or several in one read, so the bytes are
                    // gathered per connection and cut at each blank line. Bodies are not expected.
                    QByteArray& pending = fPending[s];
                    pending += s->readAll();
                    for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
                        const QByteArray request = pending.left(end);
                        pending.remove(0, end + 4);
                        // "GET /banner HTTP/1.0" gives "/banner"; a line without a space gives an
                        // empty path.
                        const QByteArray path = request.split(' ').value(1);
                        // Noted before the answer is looked up, so a test can see a request that
                        // will never be answered.
                        requests << QString::fromLatin1(path);
                        const auto it = answers.find(path);
                        if (it != answers.end()) s->write(it->second);
                    }
                });
        });
        return true;
    }
    std::map<QTcpSocket*, QByteArray> fPending;
    QByteArray Url(const char* path) const {
        return "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + path;
    }
};

// The server does not close its connections, so the Content-Length is what tells the client where
// the body ends.
QByteArray Ok(const char* type, const QByteArray& body) {
    return QByteArray("HTTP/1.0 200 OK\r\nContent-Type: ") + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Also true when there is no banner task at all, so it says that fetching is over and not that a
// banner arrived.
bool BannerTasksDone(CMyApplication& app) {
    for (CMyTask* t : app.GetTasks())
        if ((dynamic_cast<CMyGetBannerTask*>(t) || dynamic_cast<CMyDownloadBannerTask*>(t)) && !t->fFinished)
            return false;
    return true;
}

const QByteArray kGif = QByteArray::fromHex("474946383961010001000000002c00000000010001000002003b");

TEST(BannerFetch, FromAPageFollowingItsFirstImageWithItsLink) {
    FilesSession s;
    WebServer web;
    ASSERT_TRUE(web.Listen());
    // The way to the banner has three steps: this redirect, the page it names, and the first image
    // of that page. Content-Length 0 ends the redirect while the connection stays open.
    web.answers["/banner"] =
        "HTTP/1.0 302 Moved\r\nContent-Length: 0\r\nLocation: " + web.Url("/ads/page.html") + "\r\n\r\n";
    web.answers["/ads/page.html"] =
        Ok("text/html", "<html><a href=\"../shop\"><img src=\"/img/b.gif\" alt=\"Shop!\"></a></html>");
    web.answers["/img/b.gif"] = Ok("image/gif", kGif);
    s.server->Send(Tran_ServerBanner, FieldBytes()
                                          .Add(Field_ServerBannerType, "URL ")
                                          .Add(Field_ServerBannerUrl, web.Url("/banner"))
                                          .Bytes());
    ASSERT_TRUE(WaitFor([&] { return s.App().Banners().Current().IsPresent(); }))
        << web.requests.join(QLatin1Char(' ')).toStdString();
    const SMyBannerInfo& b = s.App().Banners().Current();
    EXPECT_TRUE(b.data == kGif);
    EXPECT_EQ(b.kind, Code("GIFf"));
    // The page's "../shop" is completed against the address after the redirect, /ads/page.html,
    // and so becomes /shop.
    EXPECT_EQ(b.link, web.Url("/shop"));
    EXPECT_EQ(b.secondText, "Shop!");
    // The whole list is compared, so a repeated or additional request would fail as well.
    EXPECT_EQ(web.requests, QStringList({QStringLiteral("/banner"), QStringLiteral("/ads/page.html"),
                                         QStringLiteral("/img/b.gif")}));
}

TEST(BannerFetch, AnImageUrlIsTheBannerAndAnErrorEndsWithout) {
    FilesSession s;
    WebServer web;
    ASSERT_TRUE(web.Listen());
    web.answers["/b.jpg"] = Ok("image/jpeg", "\xFF\xD8\xFF jpeg bytes");
    web.answers["/gone"] =
        "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nno!";
    s.App().Banners().StartGetBanner("Loading Server Banner...", web.Url("/b.jpg"), kMsg_ShowBannerToolbar);
    ASSERT_TRUE(WaitFor([&] { return s.App().Banners().Current().IsPresent(); }));
    EXPECT_EQ(s.App().Banners().Current().kind, Code("JPEG"));
    // The address led straight to an image, so there was no page to take a link from.
    EXPECT_TRUE(s.App().Banners().Current().link.isEmpty());

    // The first banner has to go, or the last check of this test would find it still present.
    s.App().Banners().ClearServerBanner();
    s.App().Banners().StartGetBanner("Loading Server Banner...", web.Url("/gone"), kMsg_ShowBannerToolbar);
    // A failed fetch leaves no banner to wait for, so the end of the tasks is awaited instead.
    ASSERT_TRUE(WaitFor([&] { return BannerTasksDone(s.App()); }));
    EXPECT_FALSE(s.App().Banners().Current().IsPresent());
}

TEST(BannerDownload, ThroughTheServerOnATransferConnectionOfKindTwo) {
    FilesSession s;
    // The server gives the reference number 91 and the size of the image; the client then has to
    // open a transfer connection that names this number.
    s.onFileTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_DownloadBanner)
            s.server->Reply(t, FieldBytes()
                                   .AddInt(Field_RefNum, 91)
                                   .AddInt(Field_TransferSize, uint32_t(kGif.size()))
                                   .Bytes());
    };
    s.transfer.onHeader = [](TransferPeer& p) {
        // More is sent than announced. The banner must stop at the announced size, which the
        // comparison with kGif checks.
        p.Write(kGif + "and bytes past the announced size");
        p.Close();
    };
    s.server->Send(Tran_ServerBanner, FieldBytes()
                                          .Add(Field_ServerBannerType, "GIFf")
                                          .Add(Field_ServerBannerUrl, "http://link.example/")
                                          .Bytes());
    ASSERT_TRUE(WaitFor([&] { return s.App().Banners().Current().IsPresent(); }));
    // After the tag come the reference number, four zero bytes, the kind 2 in two bytes and two
    // more zero bytes.
    EXPECT_EQ(s.transfer.Header(), "VTXF" + BE32(91) + BE32(0) + QByteArray::fromHex("00020000"));
    const SMyBannerInfo& b = s.App().Banners().Current();
    EXPECT_TRUE(b.data == kGif);
    EXPECT_EQ(b.kind, Code("GIFf"));
    // For a banner of this type the address sent along is the link itself and not a place to fetch
    // from, as it is for "URL ".
    EXPECT_EQ(b.link, "http://link.example/");
}

TEST(BannerFetch, AKilledFetchStillLetsTheAgreementBeShown) {
    FilesSession s;
    WebServer web; // never answers
    ASSERT_TRUE(web.Listen());
    s.server->Send(Tran_ShowAgreement, FieldBytes()
                                           .Add(Field_Data, "Banner rules apply.")
                                           .AddInt(Field_ServerBannerType, 1)
                                           .Add(Field_ServerBannerUrl, web.Url("/slow"))
                                           .Bytes());
    CMyTask* fetch = nullptr;
    // Waits for the task and also for its request, so that the fetch is in the middle of waiting
    // for an answer when it is killed.
    ASSERT_TRUE(WaitFor([&] {
        for (CMyTask* t : s.App().GetTasks())
            if (dynamic_cast<CMyGetBannerTask*>(t)) fetch = t;
        return fetch != nullptr && !web.requests.isEmpty();
    }));
    // The agreement is held back while its banner is being fetched.
    EXPECT_FALSE(
        s.f->frontEnd.calls.join(QLatin1Char(' ')).contains(QStringLiteral("Agreement|Banner rules apply.")));
    // The task is deleted without having finished, so its removal must itself release the
    // agreement. The pointer is not to be used after this.
    delete fetch; // as the tasks window's Kill Task does
    ASSERT_TRUE(WaitFor([&] {
        return s.f->frontEnd.calls.join(QLatin1Char(' '))
            .contains(QStringLiteral("Agreement|Banner rules apply."));
    }));
}

} // namespace
