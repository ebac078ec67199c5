#pragma once
// The server's banner as the login and the server's events ask for it; the banners feature answers.

#include "client/CMyFrontEnd.h"

#include <QByteArray>

#include <cstdint>

class CMyServerBanner {
public:
    virtual ~CMyServerBanner() = default;

    virtual void SetServerBanner(const QByteArray& data, uint32_t kind, const QByteArray& link,
                                 const QByteArray& alternateText) = 0;
    virtual void ClearServerBanner() = 0;
    virtual const SMyBannerInfo& Current() const = 0;
    // Starts the fetch of a banner given by URL; `message` is posted when it ends, however it ends.
    virtual void StartGetBanner(const QByteArray& description, const QByteArray& url, uint16_t message) = 0;
    // Starts the download of a banner of `kind` through the server.
    virtual void StartDownloadBanner(uint32_t kind, const QByteArray& link) = 0;
};
