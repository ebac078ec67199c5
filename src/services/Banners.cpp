/*
 * Keeps the server's current banner, obtains new ones and opens their links. A banner comes either
 * from the web, as a picture or as the first picture of a page, or from the server over a transfer
 * connection. Both tasks are stage machines: a transport or web message schedules a pass, and
 * Process goes on from fStage until it must wait again. Both deliver through SetServerBanner,
 * which replaces the current banner and tells the front end. They post their message after that,
 * with fPosted keeping it to one post and the destructors covering tasks that never reached their
 * end.
 */
#include "services/Banners.h"

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTimer.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "client/UMime.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransport.h"
#include "services/HttpPrefsSections.h"
#include "services/UHttpTransact.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>

namespace {

// One limit spans the whole web fetch, with the page, its redirects and the picture together.
constexpr unsigned long kBannerTimeLimit = 30000;
// Page and picture draw on the same count: four redirects for the page leave six for the picture.
constexpr int kMaxRedirects = 10;

// `context` is the application the banner task works for.
void HttpMessage(void* context, void*, unsigned long, const void*, unsigned long) {
    static_cast<CMyApplication*>(context)->ScheduleTaskProcess();
}

// The message's content is ignored; Process reads the transport's state afresh, so several
// messages may collapse into one pass.
void TransferMessage(void* context, void*, unsigned long, const void*, unsigned long) {
    static_cast<CMyApplication*>(context)->ScheduleTaskProcess();
}

// The size test must come first, because first() requires that many bytes to be there.
bool StartsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Finds `what` (without regard to case) in page[from, to); -1 when absent.
qsizetype FindNoCase(const QByteArray& page, QByteArrayView what, qsizetype from, qsizetype to) {
    // A match has to end by `to`, not merely begin before it: with a 4-byte `what` and `to` at 10,
    // the last position tried is 6.
    to = std::min(to, page.size());
    for (qsizetype i = std::max<qsizetype>(from, 0); i + what.size() <= to; ++i)
        if (QByteArrayView(page).sliced(i, what.size()).compare(what, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// The value of `attribute="..."` starting the search at `from` within `window` bytes, its closing quote
// within `valueMax` bytes after the opening one. Sets `end` to the closing quote.
bool AttributeValue(const QByteArray& page, QByteArrayView attribute, qsizetype from, qsizetype window,
                    qsizetype valueMax, qsizetype limit, QByteArray& value, qsizetype& end) {
    const QByteArray start = attribute.toByteArray() + "=\"";
    // The window limits where the attribute may begin, so its own length is added to the search's
    // end. From 100 with a window of 25, `alt="` is found if it starts at 125 or earlier.
    const qsizetype at = FindNoCase(page, start, from, std::min(limit, from + window + start.size()));
    if (at < 0) return false;
    const qsizetype open = at + start.size();
    const qsizetype close = page.indexOf('"', open);
    // A value of exactly valueMax bytes passes and one byte more fails. `value` and `end` are left
    // untouched on failure.
    if (close < 0 || close - open > valueMax || close > limit) return false;
    value = page.mid(open, close - open);
    end = close;
    return true;
}

// The first word of an address text, with non-printing bytes replaced.
QByteArray CleanUp(const QByteArray& text) {
    QByteArray out;
    qsizetype i = 0;
    // Only spaces and tabs are skipped in front, so a text that starts with a line break gives an
    // empty result.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    for (; i < text.size(); ++i) {
        const auto c = uint8_t(text[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
        out += c < 0x20 || c == 0x7F ? '_' : char(c);
    }
    return out;
}

} // namespace

QByteArray CheckURL(const QByteArray& rawUrl, bool allowOtherSchemes, const QByteArray& pageUrl) {
    const QByteArray url = CleanUp(rawUrl).left(255);
    if (url.size() > 7 && StartsWithNoCase(url, "http://")) return url;
    if (allowOtherSchemes && ((url.size() > 7 && StartsWithNoCase(url, "mailto:")) ||
                              (url.size() > 8 && StartsWithNoCase(url, "vantrel:"))))
        return url;
    if (url.isEmpty() || !pageUrl.startsWith("http://")) return {};
    // Relative to the page's folder.
    const auto shorten = [](QByteArray folder) {
        const qsizetype slash = folder.lastIndexOf('/');
        return slash < 7 ? folder : folder.left(slash);
    };
    QByteArray folder = shorten(pageUrl);
    QByteArray result;
    if (url.startsWith('/')) {
        result = shorten(folder) + url;
    } else if (url.startsWith("../")) {
        result = shorten(folder) + url.mid(2);
    } else {
        result = folder + '/' + url;
    }
    return result.left(255);
}

// Only the first "<img" counts: if its src is missing, empty or too long, the search fails without
// trying a later picture. A missing link or alternate text does not make it fail.
bool SearchImageTag(const QByteArray& page, const QByteArray& pageUrl, SMyImageTag& out) {
    out = {};
    const qsizetype img = FindNoCase(page, "<img", 0, page.size());
    if (img < 0) return false;
    qsizetype srcEnd = 0;
    if (!AttributeValue(page, "src", img + 4, 256, 255, page.size(), out.imageUrl, srcEnd) ||
        out.imageUrl.isEmpty())
        return false;
    // A link around the picture: the nearest tag before it, when it is "<a".
    const qsizetype before = img > 0 ? page.lastIndexOf('<', img - 1) : -1;
    // Only the nearest tag counts, so a "<b>" between the link and the picture means no link. The
    // test on img above is needed because lastIndexOf takes -1 as a search from the end of the
    // page.
    if (before >= 0 && StartsWithNoCase(QByteArrayView(page).sliced(before), "<a")) {
        QByteArray href;
        qsizetype hrefEnd = 0;
        // With `img` as the limit, the href must close its quote before the picture's tag, so
        // nothing is read from inside or beyond it.
        if (AttributeValue(page, "href", before, img - before, 255, img, href, hrefEnd))
            out.link = CheckURL(href, true, pageUrl);
    }
    QByteArray alt;
    qsizetype altEnd = 0;
    // The search starts just past the closing quote of src, so an alt written before src is not
    // found.
    if (AttributeValue(page, "alt", srcEnd + 1, 25, 255, page.size(), alt, altEnd)) out.alternateText = alt;
    return true;
}

// --- the current banner
// -------------------------------------------------------------------------------------

CMyBanners& CMyApplication::Banners() {
    return RequireFeature<CMyBanners>();
}

CMyBanners::CMyBanners(CMyApplication& app)
    : fApp(app), fHttpSections(std::make_unique<CMyHttpPrefsSections>()) {
    // The preferences receive plain pointers to an object owned here. The destructor takes them
    // back in its body, before fHttpSections is destroyed.
    fApp.Prefs().SetHttpIDSection(fHttpSections.get());
    fApp.Prefs().SetCookieStore(fHttpSections.get());
}

CMyBanners::~CMyBanners() {
    fApp.Prefs().SetHttpIDSection(nullptr);
    fApp.Prefs().SetCookieStore(nullptr);
}

bool CMyBanners::HandleCommand(uint32_t command, int part, uint16_t modifiers,
                               const SMyCommandTarget& target) {
    (void)part;
    (void)modifiers;
    (void)target;
    // The command counts as handled even when DoShowServerInfo finds no banner or front end and
    // does nothing.
    if (command != kCmd_ShowServerInfo) return false;
    DoShowServerInfo();
    return true;
}

// fCurrent is reset before the arguments are read, so they must not refer to its own fields; the
// tasks pass their own buffers. The front end is told last, when Current() already returns the
// complete new banner.
void CMyBanners::SetServerBanner(const QByteArray& data, uint32_t kind, const QByteArray& link,
                                 const QByteArray& alternateText) {
    fCurrent = SMyBannerInfo();
    fCurrent.data = data;
    fCurrent.kind = kind;
    fCurrent.link = link.left(255);
    fCurrent.secondText = alternateText.left(255);
    if (fFrontEnd) fFrontEnd->CurrentBannerChanged(fCurrent.IsPresent());
}

void CMyBanners::ClearServerBanner() {
    // Unlike SetServerBanner, this tells the front end only about a real change, so clearing twice
    // reports once.
    const bool was = fCurrent.IsPresent();
    fCurrent = SMyBannerInfo();
    if (was && fFrontEnd) fFrontEnd->CurrentBannerChanged(false);
}

void CMyBanners::StartGetBanner(const QByteArray& description, const QByteArray& url, uint16_t message) {
    new CMyGetBannerTask(fApp, description, url, message);
    // The first stage starts the connection itself and waits for no message, so a pass has to be
    // requested.
    fApp.ScheduleTaskProcess();
}

void CMyBanners::StartDownloadBanner(uint32_t kind, const QByteArray& link) {
    // No pass is scheduled: the constructor has already sent the request and the first stage only
    // waits for the reply.
    new CMyDownloadBannerTask(fApp, kind, link);
}

void CMyBanners::LaunchUrl(const QByteArray& url) {
    new CMyLaunchUrlTask(fApp, url);
    fApp.ScheduleTaskProcess();
}

void CMyBanners::SetupHttpTransaction(THttpTransactObj* http, const QByteArray& referer) {
    UHttpTransact::SetMessageHandler(http, HttpMessage, &fApp);
    UHttpTransact::SetUserAgentServer(http, UHttpTransact::DefaultUserAgent());
    if (!referer.isEmpty()) UHttpTransact::SetReferer(http, referer);
}

void CMyBanners::DoShowServerInfo() {
    if (!fCurrent.IsPresent() || !fFrontEnd) return;
    SMyServerDetails info;
    const SMyAddress& address = fApp.GetServerAddress();
    info.address = QString::fromLatin1(address.text) + QLatin1Char(':') + QString::number(address.port);
    info.name = MacToQString(fApp.GetServerName());
    QByteArray title = fApp.GetServerName();
    if (title.isEmpty()) title = address.text + ':' + QByteArray::number(address.port);
    // The cut to 31 is made on the bytes, before conversion, and affects the title alone;
    // info.name keeps the full name.
    info.title = MacToQString(title.left(31));
    info.version = fApp.GetServerVersion();
    info.banner = fCurrent;
    // A banner the front end cannot show is dropped, so the front end then also hears through
    // CurrentBannerChanged that there is none.
    if (!fFrontEnd->ShowServerInfo(info)) ClearServerBanner();
}

// --- fetching from the web
// ----------------------------------------------------------------------------------

CMyGetBannerTimeTask::CMyGetBannerTimeTask(CMyApplication& app, const QByteArray& description,
                                           const QByteArray& url, uint16_t message, bool flag)
    : CMyTask(app, description), fMessage(message) {
    (void)flag;
    // Created before the URL is checked, because the destructor disposes of it in either case. An
    // empty URL finishes the task and posts its message right here in the constructor.
    fHttp = UHttpTransact::New();
    App().Banners().SetupHttpTransaction(fHttp, App().GetServerAddress().text);
    if (url.isEmpty()) {
        End();
        return;
    }
    fUrl = url.left(255);
    fTimer = App().TimerSource().NewTimer([this] {
        fTimedOut = true;
        App().ScheduleTaskProcess();
    });
    fTimer->Start(kBannerTimeLimit, false);
    fStage = 1;
}

CMyGetBannerTimeTask::~CMyGetBannerTimeTask() {
    // The timer's callback holds `this`, so the timer goes before anything else is taken down.
    fTimer.reset();
    UHttpTransact::Dispose(fHttp);
    // Killed or failed: the message is still posted, so whoever waits for the banner goes on.
    if (!fPosted) App().PostMessage(fMessage);
}

void CMyGetBannerTimeTask::End() {
    if (!fFinished) Finish();
    fTimer.reset();
    if (!fPosted) {
        // Set before posting, so a second call, or the destructor, does not post again.
        fPosted = true;
        App().PostMessage(fMessage);
    }
}

void CMyGetBannerTimeTask::Process() {
    if (fFinished) return;
    try {
        // The stages run before the timeout is looked at, so a fetch that completes in the same
        // pass still delivers its banner. On an exception the message is posted first and the
        // error then goes on to the caller.
        ProcessStages();
    } catch (...) {
        End();
        throw;
    }
    if (fTimedOut && !fFinished) End();
}

CMyGetBannerTask::CMyGetBannerTask(CMyApplication& app, const QByteArray& description, const QByteArray& url,
                                   uint16_t message, bool flag)
    : CMyGetBannerTimeTask(app, description, url, message, flag) {}

// Stages 1 to 3 fetch the given URL, 4 and 5 the picture if that was a page, 6 sets the banner and
// 7 ends the task. The loop lets one pass cover several stages and returns only to wait for the
// web or after End. An early End leaves the current banner as it was.
void CMyGetBannerTask::ProcessStages() {
    for (;;) {
        switch (fStage) {
        case 1:
            if (!UHttpTransact::StartConnect(fHttp, fUrl, 2, true, false)) {
                End();
                return;
            }
            SetProgress(1, 6);
            fStage = 2;
            break;
        case 2: {
            if (!UHttpTransact::IsComplete(fHttp)) return;
            QByteArray location;
            // The count goes up only when there is a location to follow. The eleventh is not
            // followed, and the response is then judged like any other.
            if (UHttpTransact::GetLocation(fHttp, location) && !location.isEmpty() &&
                ++fRedirects <= kMaxRedirects) {
                fUrl = location.left(255);
                fStage = 1;
                break;
            }
            if (UHttpTransact::IsError(fHttp)) {
                End();
                return;
            }
            fStage = 3;
            break;
        }
        case 3: {
            std::size_t size = 0;
            const char* body = UHttpTransact::ReceiveHttpData(fHttp, size, &fContentType);
            if (!body || size == 0 || size > kMaxBannerSize) {
                End();
                return;
            }
            // The bytes are copied because the same transaction may be used again for the picture.
            fBody = QByteArray(body, qsizetype(size));
            SetProgress(2, 6);
            // A prefix test, so a type with parameters such as "text/html; charset=utf-8" also
            // counts as a page. A page without a usable picture goes to stage 7 and sets no
            // banner.
            if (fContentType.startsWith("text/html")) {
                // The page as last fetched, after redirects, is what relative links are relative to.
                fStage = SearchImageTag(fBody, UHttpTransact::GetUrl(fHttp), fTag) ? 4 : 7;
                fBody.clear();
            } else {
                fStage = 6;
            }
            break;
        }
        case 4:
            if (!UHttpTransact::StartConnect(fHttp, fTag.imageUrl, 2, true, false)) {
                fStage = 7;
                break;
            }
            SetProgress(3, 6);
            fStage = 5;
            break;
        case 5: {
            if (!UHttpTransact::IsComplete(fHttp)) return;
            QByteArray location;
            if (UHttpTransact::GetLocation(fHttp, location) && !location.isEmpty() &&
                ++fRedirects <= kMaxRedirects) {
                // Only the address changes; the link and alternate text found on the page stay
                // with the picture.
                fTag.imageUrl = location.left(255);
                fStage = 4;
                break;
            }
            if (UHttpTransact::IsError(fHttp)) {
                End();
                return;
            }
            std::size_t size = 0;
            const char* body = UHttpTransact::ReceiveHttpData(fHttp, size, &fContentType);
            if (!body || size == 0 || size > kMaxBannerSize) {
                End();
                return;
            }
            fBody = QByteArray(body, qsizetype(size));
            SetProgress(4, 6);
            fStage = 6;
            break;
        }
        case 6:
            // For a picture fetched directly, fTag was never filled, so link and alternate text
            // are empty. After a page, fContentType is the picture's, since stage 5 overwrote the
            // page's.
            App().Banners().SetServerBanner(fBody, UMime::ConvertMime_TypeCode(fContentType), fTag.link,
                                            fTag.alternateText);
            fBody.clear();
            SetProgress(5, 6);
            fStage = 7;
            break;
        default:
            SetProgress(6, 6);
            End();
            return;
        }
    }
}

// --- downloading from the server
// ----------------------------------------------------------------------------

CMyDownloadBannerTask::CMyDownloadBannerTask(CMyApplication& app, uint32_t kind, const QByteArray& link)
    : CMyTransactTask(app, "Loading Server Banner..."), fKind(kind), fLink(link.left(255)) {
    SendRequest(Tran_DownloadBanner);
}

CMyDownloadBannerTask::~CMyDownloadBannerTask() {
    // Still set only if the task goes away in mid-transfer; End clears the pointer after disposing
    // of the transport, so it is not disposed of twice.
    if (fTransport) {
        UTransport::SetMessageHandler(fTransport, nullptr, nullptr);
        UTransport::Dispose(fTransport);
    }
    if (!fPosted) App().PostMessage(kMsg_ShowBannerToolbar);
}

// The banner is set before the message is posted, so whoever acts on the message finds it in
// place. With `gotBanner` false the current banner is not touched here.
void CMyDownloadBannerTask::End(bool gotBanner) {
    if (fTransport) {
        UTransport::SetMessageHandler(fTransport, nullptr, nullptr);
        UTransport::Dispose(fTransport);
        fTransport = nullptr;
    }
    if (!fFinished) Finish();
    if (gotBanner) App().Banners().SetServerBanner(fBuffer, fKind, fLink, {});
    fBuffer.clear();
    if (!fPosted) {
        fPosted = true;
        App().PostMessage(kMsg_ShowBannerToolbar);
    }
}

void CMyDownloadBannerTask::Process() {
    switch (fStage) {
    case 1: {
        if (!IsReplyComplete()) return;
        const long code = ReceiveReply();
        try {
            App().CheckServerError(code, fFields.get());
        } catch (...) {
            // Ends the task before the error moves on, so a refusal by the server also posts the
            // message.
            End(false);
            throw;
        }
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        fSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_TransferSize));
        UFieldData::DeleteAllFields(fFields.get());
        // Checked before a connection is opened or memory reserved. Exactly kMaxBannerSize is
        // still accepted.
        if (fSize == 0 || fSize > kMaxBannerSize) {
            End(false);
            return;
        }
        fTransport = App().StartTransferTransportConnect();
        UTransport::SetMessageHandler(fTransport, TransferMessage, &App());
        fStage = 2;
        return;
    }
    case 2: {
        if (!fTransport) {
            End(false);
            return;
        }
        const int status = UTransport::GetConnectStatus(fTransport);
        if (status != kTransportStatus_Connected) {
            // The two connecting states wait for the next message; any other state means the
            // connection failed.
            if (status != kTransportStatus_Connecting && status != kTransportStatus_TunnelConnecting)
                End(false);
            return;
        }
        // The initializer zeroes the remaining bytes, so those not filled below go out as zero.
        // The reference number is written high byte first: 0x01020304 puts 1, 2, 3, 4 into bytes 4
        // to 7.
        char header[16] = {'V', 'T', 'X', 'F'};
        for (int i = 0; i < 4; ++i)
            header[4 + i] = char(fRefNum >> (24 - 8 * i));
        header[13] = 2; // the banner
        UTransport::Send(fTransport, header, sizeof header);
        fBuffer.reserve(qsizetype(fSize));
        fStage = 3;
        [[fallthrough]];
    }
    case 3: {
        char chunk[65536];
        for (;;) {
            const unsigned long n = UTransport::Receive(fTransport, chunk, sizeof chunk);
            if (n == 0) break;
            // Bytes beyond the announced size are dropped: with fSize 70000 and 65536 already
            // held, at most 4464 more are kept. The subtraction cannot go below zero, because a
            // full buffer leaves the loop and ends the task.
            const auto take = qsizetype(std::min<uint64_t>(n, fSize - uint64_t(fBuffer.size())));
            fBuffer.append(chunk, take);
            if (uint32_t(fBuffer.size()) >= fSize) break;
        }
        SetProgress(uint32_t(fBuffer.size()), fSize);
        // Tested before the connection state, so a server that sends everything and closes at once
        // still delivers its banner.
        if (uint32_t(fBuffer.size()) >= fSize) {
            End(true);
            return;
        }
        if (!UTransport::IsConnected(fTransport)) {
            // Closed early: no banner.
            App().Banners().ClearServerBanner();
            End(false);
        }
        return;
    }
    default:
        return;
    }
}

// --- opening a link
// ------------------------------------------------------------------------------------------

CMyLaunchUrlTask::CMyLaunchUrlTask(CMyApplication& app, const QByteArray& url)
    : CMyTask(app, "Launching browser..."), fUrl(url.left(255)) {}

void CMyLaunchUrlTask::Process() {
    // Finishing first means every path below, including the early return, leaves a completed task.
    Finish();
    CMyBannerFrontEnd* fe = App().Banners().FrontEnd();
    if (fUrl.isEmpty() || !fe) return;
    // Web and mail links go to the system; a vantrel: link is ours to open; nothing else is handed on.
    if ((fUrl.size() > 7 && StartsWithNoCase(fUrl, "http://")) || StartsWithNoCase(fUrl, "https://") ||
        (fUrl.size() > 7 && StartsWithNoCase(fUrl, "mailto:")))
        fe->LaunchUrl(fUrl);
    else if (fUrl.size() > 8 && StartsWithNoCase(fUrl, "vantrel:"))
        App().PostMessage(kMsg_GoVantrelURL, fUrl);
}
