/*
 * Lays out the agreement dialog from the info it is given: a banner when there is one, the
 * read-only text and the two answer buttons. Everything is filled in by the constructor, and the
 * accessors read it back from the widgets.
 */
#include "ui/CMyAgreementWin.h"

#include "ui/CMyBannerView.h"
#include "ui/UIcons.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

bool CMyAgreementWin::CanShow(const SMyBannerInfo& banner) {
    return CMyBannerView::CanShow(banner);
}

CMyAgreementWin::CMyAgreementWin(const SMyAgreementInfo& info, QWidget* parent)
    : CMyDialog(EMyUIKind::Agreement, parent) {
    setWindowTitle(QStringLiteral("Agreement"));
    setWindowIcon(UIcons::Icon(IconIDs::kApplication));
    auto* layout = new QVBoxLayout(this);
    fBanner = new CMyBannerView(this);
    fBanner->hide();
    if (info.bannerShown) fBanner->SetBanner(info.banner);
    layout->addWidget(fBanner);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    QString text = info.text;
    // The pairs go first: with lone returns replaced before them, "a\r\nb" would become two line
    // ends and show an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    fText->setPlainText(text);
    fText->setAccessibleName(QStringLiteral("Agreement text"));
    fText->setVisible(info.hasText);
    layout->addWidget(fText, 1);

    fDisagree = new QPushButton(QStringLiteral("Disagree"), this);
    fAgree = new QPushButton(QStringLiteral("Agree"), this);
    AddButtonRow(layout, fDisagree, fAgree);
    resize(500, info.hasText ? 420 : 200);
}

bool CMyAgreementWin::ShowsBanner() const {
    // isVisible would be false for as long as the dialog itself is not shown; isHidden tells only
    // what was asked of the banner.
    return !fBanner->isHidden();
}

QString CMyAgreementWin::Text() const {
    return fText->toPlainText();
}
