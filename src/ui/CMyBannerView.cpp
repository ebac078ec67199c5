/*
 * Puts a server banner on a label. SetBanner first takes down what was there, then follows one of
 * three paths: a film in a player laid out inside the label, an animated QMovie, or a scaled
 * pixmap. Movie and player read from buffers the view owns, so each buffer has to outlive its
 * reader. Every path that returns false leaves the label hidden, and a left click hands the stored
 * link to the banner service.
 */
#include "ui/CMyBannerView.h"

#include "base/FourCC.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/UMime.h"
#include "services/Banners.h"
#include "ui/CMyMediaView.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>

namespace {

// The picture decoded whole, or a null image; the frame count of an animation.
QImage Decode(const QByteArray& data, int& frames) {
    // The limit is static in QImageReader, so it holds for every reader in the process. A picture
    // needing more memory makes read() return a null image.
    QImageReader::setAllocationLimit(CMyBannerView::kAllocationLimitMB);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Formats without animation report 0 and errors report -1, so callers may only take a count
    // above 1 as an animation.
    frames = reader.imageCount();
    return reader.read();
}

// Shrinks but never enlarges: 1000 by 200 becomes 500 by 100, while 300 by 100 stays. An invalid
// size comes back unchanged.
QSize Limited(QSize size) {
    return size.boundedTo(QSize(CMyBannerView::kMaxWidth, CMyBannerView::kMaxHeight)).isValid() &&
                   (size.width() > CMyBannerView::kMaxWidth || size.height() > CMyBannerView::kMaxHeight)
               ? size.scaled(CMyBannerView::kMaxWidth, CMyBannerView::kMaxHeight, Qt::KeepAspectRatio)
               : size;
}

} // namespace

CMyBannerView::CMyBannerView(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
}

CMyBannerView::~CMyBannerView() {
    // The label must drop the movie before the member is destroyed after this body.
    setMovie(nullptr);
    // The player goes before the bytes it plays.
    delete fMedia;
    fMedia = nullptr;
}

bool CMyBannerView::IsMediaKind(uint32_t kind) {
    return kind != FourCC("JPEG").ToU32() && kind != FourCC("GIFf").ToU32() &&
           kind != FourCC("PICT").ToU32() && kind != FourCC("BMP ").ToU32();
}

bool CMyBannerView::CanShow(const SMyBannerInfo& banner) {
    if (!banner.IsPresent() || banner.data.isEmpty()) return false;
    // For a film only the MIME type is asked, not the bytes, so true is no guarantee that it
    // plays; a picture is really decoded.
    if (IsMediaKind(banner.kind)) return CMyMediaView::CanPlay(UMime::ConvertTypeCode_Mime(banner.kind));
    int frames = 0;
    return !Decode(banner.data, frames).isNull();
}

bool CMyBannerView::SetBanner(const SMyBannerInfo& banner) {
    // Readers go before their data: the label lets go of the movie, the movie of its buffer, the
    // player of its buffer.
    setMovie(nullptr);
    fMovie.reset();
    fMovieData.reset();
    delete fMedia;
    fMedia = nullptr;
    fMediaData.reset();
    clear();
    fLink = banner.link;
    int frames = 0;
    const bool media = banner.IsPresent() && IsMediaKind(banner.kind);
    const QImage image = banner.IsPresent() && !media ? Decode(banner.data, frames) : QImage();
    if (media) {
        if (!CanShow(banner)) {
            hide();
            return false;
        }
        // The layout is made for the first film and reused by later ones; deleting a player takes
        // it out of the layout.
        if (!layout()) {
            auto* box = new QVBoxLayout(this);
            box->setContentsMargins(0, 0, 0, 0);
        }
        fMediaData = std::make_unique<QBuffer>();
        fMediaData->setData(banner.data);
        fMediaData->open(QIODevice::ReadOnly);
        fMedia = new CMyMediaView(false, this);
        fMedia->SetMaximumFilmSize(QSize(kMaxWidth, kMaxHeight));
        layout()->addWidget(fMedia);
        connect(fMedia, &CMyMediaView::FilmSizeChanged, this, [this] {
            adjustSize();
            emit ContentSizeChanged();
        });
        // A film the player gives up on is not shown.
        connect(fMedia, &CMyMediaView::Failed, this, [this] {
            hide();
            emit ContentSizeChanged();
        });
        const QByteArray name =
            "banner" + UMime::ConvertMime_Extension(UMime::ConvertTypeCode_Mime(banner.kind));
        if (!fMedia->Play(fMediaData.get(), QString::fromLatin1(name))) {
            delete fMedia;
            fMedia = nullptr;
            fMediaData.reset();
            hide();
            return false;
        }
    } else if (image.isNull()) {
        hide();
        return false;
    } else if (frames > 1) {
        // QMovie reads frames while it runs, so the buffer stays open as a member.
        fMovieData = std::make_unique<QBuffer>();
        fMovieData->setData(banner.data);
        fMovieData->open(QIODevice::ReadOnly);
        fMovie = std::make_unique<QMovie>(fMovieData.get());
        fMovie->setScaledSize(Limited(image.size()));
        setMovie(fMovie.get());
        fMovie->start();
    } else {
        QPixmap pixmap = QPixmap::fromImage(image);
        const QSize size = Limited(pixmap.size());
        if (size != pixmap.size())
            pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        setPixmap(pixmap);
    }
    QString tip = MacToQString(banner.secondText);
    if (!fLink.isEmpty()) {
        setCursor(Qt::PointingHandCursor);
        tip =
            tip.isEmpty() ? QString::fromLatin1(fLink) : tip + QLatin1Char('\n') + QString::fromLatin1(fLink);
    } else {
        unsetCursor();
    }
    setToolTip(tip.toHtmlEscaped());
    setAccessibleName(tip.isEmpty() ? QStringLiteral("Server banner") : tip);
    show();
    return true;
}

void CMyBannerView::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !fLink.isEmpty() && gApp) {
        // The launch works on a copy, so a new banner replacing fLink meanwhile does not change
        // the link in use.
        const QByteArray link = fLink;
        gApp->RunGuarded([&] { gApp->Banners().LaunchUrl(link); });
    }
}
