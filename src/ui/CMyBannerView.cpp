#include "ui/CMyBannerView.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "services/Banners.h"

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>

namespace {

// The picture decoded whole, or a null image; the frame count of an animation.
QImage Decode(const QByteArray& data, int& frames) {
    QImageReader::setAllocationLimit(CMyBannerView::kAllocationLimitMB);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    frames = reader.imageCount();
    return reader.read();
}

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
    setMovie(nullptr);
}

bool CMyBannerView::CanShow(const SMyBannerInfo& banner) {
    if (!banner.IsPresent() || banner.data.isEmpty()) return false;
    int frames = 0;
    return !Decode(banner.data, frames).isNull();
}

bool CMyBannerView::SetBanner(const SMyBannerInfo& banner) {
    setMovie(nullptr);
    fMovie.reset();
    fMovieData.reset();
    clear();
    fLink = banner.link;
    int frames = 0;
    const QImage image = banner.IsPresent() ? Decode(banner.data, frames) : QImage();
    if (image.isNull()) {
        hide();
        return false;
    }
    if (frames > 1) {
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
        const QByteArray link = fLink;
        gApp->RunGuarded([&] { gApp->Banners().LaunchUrl(link); });
    }
}
