#pragma once
// A server banner on screen: still pictures decoded through Qt's image readers under an allocation
// limit, GIFs animated, any other kind played as a film in a loop, at most 500 by 150 pixels; a click on a
// banner with a link opens the link (through the banner service's launch task). A picture that cannot be
// fully decoded, or a film the player cannot play, is not shown.

#include "client/CMyFrontEnd.h"

#include <QLabel>

#include <functional>
#include <memory>

class CMyMediaView;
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
    // The film of a media banner; null for pictures.
    CMyMediaView* Media() const { return fMedia; }
    // Whether the banner's kind is one for the media player rather than a still picture.
    static bool IsMediaKind(uint32_t kind);
    const QByteArray& Link() const { return fLink; }

signals:
    // The banner's size changed after it was set (a film's size becomes known as it starts).
    void ContentSizeChanged();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QByteArray fLink;
    std::unique_ptr<QBuffer> fMovieData;
    std::unique_ptr<QMovie> fMovie;
    CMyMediaView* fMedia = nullptr;
    std::unique_ptr<QBuffer> fMediaData; // after fMedia in time: the player lets go of it first
};
