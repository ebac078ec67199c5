#pragma once
// A server banner on screen: still pictures decoded through Qt's image readers under an allocation
// limit, GIFs animated, at most 500 by 150 pixels; a click on a banner with a link opens the link (through
// the banner service's launch task). A banner that cannot be fully decoded is not shown.

#include "client/CMyFrontEnd.h"

#include <QLabel>

#include <functional>
#include <memory>

class QBuffer;
class QMovie;

class CMyBannerView : public QLabel {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 500;
    static constexpr int kMaxHeight = 150;
    static constexpr int kAllocationLimitMB = 32;

    explicit CMyBannerView(QWidget* parent = nullptr);
    ~CMyBannerView() override;
    // False (and nothing shown) when the banner cannot be fully decoded.
    bool SetBanner(const SMyBannerInfo& banner);
    // Whether a banner of this content can be shown.
    static bool CanShow(const SMyBannerInfo& banner);
    bool IsAnimated() const { return fMovie != nullptr; }
    const QByteArray& Link() const { return fLink; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QByteArray fLink;
    std::unique_ptr<QBuffer> fMovieData;
    std::unique_ptr<QMovie> fMovie;
};
