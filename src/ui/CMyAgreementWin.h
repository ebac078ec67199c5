#pragma once
// The server's agreement, with its banner above the text when the server sent one we can show: "Agree"
// (hit 1) or "Disagree" (hit 2). The session ends it with 0 when the connection goes away meanwhile.

#include "client/CMyFrontEnd.h"
#include "ui/CMyWindow.h"

class CMyBannerView;
class QPlainTextEdit;
class QPushButton;

class CMyAgreementWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyAgreementWin(const SMyAgreementInfo& info, QWidget* parent = nullptr);
    // Whether a banner image of this kind and content can be shown.
    static bool CanShow(const SMyBannerInfo& banner);
    bool ShowsBanner() const;
    QString Text() const;
    QPushButton* AgreeButton() const { return fAgree; }
    QPushButton* DisagreeButton() const { return fDisagree; }
    // Escape and the close box disagree, as the button does.
    void reject() override { Hit(2); }

private:
    CMyBannerView* fBanner;
    QPlainTextEdit* fText;
    QPushButton* fAgree;
    QPushButton* fDisagree;
};
