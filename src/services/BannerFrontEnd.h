#pragma once
// How the banners reach the user: the server information window (command 1045) and the browser a
// banner's link opens in. Each front end implements it; tests record the calls.

#include "client/CMyFrontEnd.h"

#include <QByteArray>
#include <QString>

struct SMyServerDetails {
    QString title;   // the server's name, or "address:port"
    QString name;    // the server's name (may be empty)
    QString address; // "host:port"
    uint16_t version = 0;
    SMyBannerInfo banner;
};

class CMyBannerFrontEnd {
public:
    virtual ~CMyBannerFrontEnd() = default;
    // Brings an open window for this server and banner to the front, or opens a new one. False when the
    // banner cannot be shown (the window is then not opened).
    virtual bool ShowServerInfo(const SMyServerDetails& info) = 0;
    // Opens a link in the browser (or the mail program for "mailto:").
    virtual void LaunchUrl(const QByteArray& url) = 0;
    // The current banner was set or cleared (the server information command needs one).
    virtual void CurrentBannerChanged(bool present) = 0;
};
