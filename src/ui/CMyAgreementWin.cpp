#include "ui/CMyAgreementWin.h"

#include "ui/UIcons.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

bool CMyAgreementWin::CanShow(const SMyBannerInfo& banner) {
    if (!banner.IsPresent() || banner.data.isEmpty()) return false;
    QImage image;
    return image.loadFromData(banner.data);
}

CMyAgreementWin::CMyAgreementWin(const SMyAgreementInfo& info, QWidget* parent)
    : CMyDialog(EMyUIKind::Agreement, parent) {
    setWindowTitle(QStringLiteral("Agreement"));
    setWindowIcon(UIcons::Icon(IconIDs::kApplication));
    auto* layout = new QVBoxLayout(this);
    fBanner = new QLabel(this);
    fBanner->setAlignment(Qt::AlignCenter);
    fBanner->hide();
    if (info.bannerShown) {
        QImage image;
        if (image.loadFromData(info.banner.data)) {
            QPixmap pixmap = QPixmap::fromImage(image);
            if (pixmap.width() > 480) pixmap = pixmap.scaledToWidth(480, Qt::SmoothTransformation);
            fBanner->setPixmap(pixmap);
            fBanner->show();
            if (!info.banner.link.isEmpty())
                fBanner->setToolTip(PlainToolTip(QString::fromLatin1(info.banner.link)));
        }
    }
    layout->addWidget(fBanner);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    QString text = info.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    fText->setPlainText(text);
    fText->setAccessibleName(QStringLiteral("Agreement text"));
    fText->setVisible(info.hasText);
    layout->addWidget(fText, 1);

    auto* buttons = new QHBoxLayout;
    fDisagree = new QPushButton(QStringLiteral("Disagree"), this);
    fAgree = new QPushButton(QStringLiteral("Agree"), this);
    fAgree->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(fDisagree);
    buttons->addWidget(fAgree);
    layout->addLayout(buttons);
    connect(fAgree, &QPushButton::clicked, this, [this] { Hit(1); });
    connect(fDisagree, &QPushButton::clicked, this, [this] { Hit(2); });
    resize(500, info.hasText ? 420 : 200);
}

bool CMyAgreementWin::ShowsBanner() const {
    return !fBanner->isHidden();
}

QString CMyAgreementWin::Text() const {
    return fText->toPlainText();
}
