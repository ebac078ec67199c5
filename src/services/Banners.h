#pragma once
// Server banners: the current banner (bytes, kind, link, alternate text) and the tasks that fetch one
// from the web (a picture directly, or the first picture of a page), download one from the server over a
// transfer connection (kind 2), or open a banner's link. Every fetch or download task posts its message
// (1105 with the agreement, 1114 otherwise) when it ends, however it ends, so a login waiting for the
// banner always goes on.

#include "client/CMyFeature.h"
#include "client/CMyFrontEnd.h"
#include "client/CMyTask.h"
#include "client/ServerBanner.h"
#include "services/BannerFrontEnd.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

class CMyApplication;
class CMyHttpPrefsSections;
class CMyTimer;
struct THttpTransactObj;
struct TTransportObj;

// Banners larger than this are not taken (a hostile server cannot make the client allocate more).
constexpr uint32_t kMaxBannerSize = 8 * 1024 * 1024;

// The first picture of a page: its address, and the link and alternate text around it.
struct SMyImageTag {
    QByteArray imageUrl;
    QByteArray link;
    QByteArray alternateText;
};
// Scans a web page for its first image tag; false when there is none with a usable src. `pageUrl` is
// the page's URL (after redirects), against which a relative link is completed.
bool SearchImageTag(const QByteArray& page, const QByteArray& pageUrl, SMyImageTag& out);
// Completes a link found on the page at `pageUrl`; empty when it cannot be used.
QByteArray CheckURL(const QByteArray& url, bool allowOtherSchemes, const QByteArray& pageUrl);

// The banners feature; it also keeps the web's id list and cookie store, sections of the preferences.
class CMyBanners : public CMyFeature, public CMyServerBanner {
public:
    explicit CMyBanners(CMyApplication& app);
    ~CMyBanners() override;

    void SetFrontEnd(CMyBannerFrontEnd* frontEnd) { fFrontEnd = frontEnd; }
    CMyBannerFrontEnd* FrontEnd() const { return fFrontEnd; }

    void SetServerBanner(const QByteArray& data, uint32_t kind, const QByteArray& link,
                         const QByteArray& alternateText) override;
    void ClearServerBanner() override;
    const SMyBannerInfo& Current() const override { return fCurrent; }

    // Starts the fetch of a banner given by URL (message 1105 with the agreement, 1114 otherwise).
    void StartGetBanner(const QByteArray& description, const QByteArray& url, uint16_t message) override;
    // Starts the download of a banner of `kind` through the server.
    void StartDownloadBanner(uint32_t kind, const QByteArray& link) override;
    // A click on a banner with this link.
    void LaunchUrl(const QByteArray& url);
    // Command 1045: the server information window, with the current banner (nothing without one).
    void DoShowServerInfo();
    bool HandleCommand(uint32_t command, int part, uint16_t modifiers,
                       const SMyCommandTarget& target) override;
    // Prepares a web transaction as the banner tasks use it: user agent, and the server as referer.
    void SetupHttpTransaction(THttpTransactObj* http, const QByteArray& referer);

private:
    CMyApplication& fApp;
    CMyBannerFrontEnd* fFrontEnd = nullptr;
    SMyBannerInfo fCurrent;
    std::unique_ptr<CMyHttpPrefsSections> fHttpSections; // the id list and the cookie store's file
};

// Fetches a URL, following redirects, within 30 seconds; the base of the banner fetch.
class CMyGetBannerTimeTask : public CMyTask {
public:
    CMyGetBannerTimeTask(CMyApplication& app, const QByteArray& description, const QByteArray& url,
                         uint16_t message, bool flag);
    ~CMyGetBannerTimeTask() override;
    void Process() override;
    bool IsLoginTask() const { return true; }
    bool TimedOut() const { return fTimedOut; }

protected:
    virtual void ProcessStages() = 0;
    // Marks the task finished and posts its message (once).
    void End();

    THttpTransactObj* fHttp = nullptr;
    QByteArray fUrl;
    uint16_t fMessage;
    bool fPosted = false;
    bool fTimedOut = false;
    int fRedirects = 0;
    std::unique_ptr<CMyTimer> fTimer;
};

class CMyGetBannerTask : public CMyGetBannerTimeTask {
public:
    CMyGetBannerTask(CMyApplication& app, const QByteArray& description, const QByteArray& url,
                     uint16_t message, bool flag = false);

private:
    void ProcessStages() override;
    SMyImageTag fTag;
    QByteArray fBody;
    QByteArray fContentType;
};

class CMyDownloadBannerTask : public CMyTransactTask {
public:
    CMyDownloadBannerTask(CMyApplication& app, uint32_t kind, const QByteArray& link);
    ~CMyDownloadBannerTask() override;
    void Process() override;

private:
    void End(bool gotBanner);
    uint32_t fKind;
    QByteArray fLink;
    TTransportObj* fTransport = nullptr;
    uint32_t fRefNum = 0;
    uint32_t fSize = 0;
    QByteArray fBuffer;
    bool fPosted = false;
};

class CMyLaunchUrlTask : public CMyTask {
public:
    CMyLaunchUrlTask(CMyApplication& app, const QByteArray& url);
    void Process() override;

private:
    QByteArray fUrl;
};
