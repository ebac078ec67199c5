#pragma once
// Server information (command 1045): the server's name, address and version, and the current banner.

#include "services/BannerFrontEnd.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class CMyBannerView;
class QLabel;

class CMyServerInfoWin : public QWidget {
    Q_OBJECT
public:
    explicit CMyServerInfoWin(const SMyServerDetails& info);
    // False when the banner cannot be shown.
    bool ShowsBanner() const { return fShowsBanner; }
    bool Shows(const SMyServerDetails& info) const;
    CMyBannerView* Banner() const { return fBanner; }
    QString Details() const;

private:
    SMyServerDetails fInfo;
    CMyBannerView* fBanner;
    QLabel* fDetails;
    bool fShowsBanner = false;
};

// The windowed program's side of the banners.
class CMyQtBannerFrontEnd : public CMyBannerFrontEnd {
public:
    CMyQtBannerFrontEnd();
    ~CMyQtBannerFrontEnd() override;
    bool ShowServerInfo(const SMyServerDetails& info) override;
    void LaunchUrl(const QByteArray& url) override;
    void CurrentBannerChanged(bool present) override;
    QList<CMyServerInfoWin*> Windows() const;
    // How links are opened (tests put a recorder here).
    static std::function<void(const QUrl&)> openUrl;

private:
    QList<QPointer<CMyServerInfoWin>> fWindows;
};
