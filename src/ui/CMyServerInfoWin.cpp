/*
 * Shows a server's details and banner in windows of their own and connects the banner service to
 * the user interface. The front end registers itself with the application's banner service when
 * built. A request for details first looks for an open window that already shows them, and builds
 * a new one only when none matches. Closed windows delete themselves, so the list holds guarded
 * pointers that turn null.
 */
#include "ui/CMyServerInfoWin.h"

#include "client/CMyApplication.h"
#include "services/Banners.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyBannerView.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

std::function<void(const QUrl&)> CMyQtBannerFrontEnd::openUrl = [](const QUrl& url) {
    QDesktopServices::openUrl(url);
};

CMyServerInfoWin::CMyServerInfoWin(const SMyServerDetails& info) : fInfo(info) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(info.title);
    setWindowIcon(UIcons::Icon(IconIDs::kApplication));
    auto* layout = new QVBoxLayout(this);
    fBanner = new CMyBannerView(this);
    // The result is kept because ShowServerInfo discards a window whose banner could not be set.
    fShowsBanner = fBanner->SetBanner(info.banner);
    layout->addWidget(fBanner, 0, Qt::AlignHCenter);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), new QLabel(info.name, this));
    form->addRow(QStringLiteral("Address:"), new QLabel(info.address, this));
    form->addRow(QStringLiteral("Version:"), new QLabel(QString::number(info.version), this));
    layout->addLayout(form);
    fDetails = nullptr;
    adjustSize();
}

bool CMyServerInfoWin::Shows(const SMyServerDetails& info) const {
    // Title and version take no part: details that differ only there count as already shown, and
    // the open window keeps its old text.
    return info.address == fInfo.address && info.name == fInfo.name &&
           info.banner.data == fInfo.banner.data && info.banner.kind == fInfo.banner.kind;
}

QString CMyServerInfoWin::Details() const {
    return QStringLiteral("%1|%2|%3").arg(fInfo.name, fInfo.address).arg(fInfo.version);
}

CMyQtBannerFrontEnd::CMyQtBannerFrontEnd() {
    if (gApp) gApp->Banners().SetFrontEnd(this);
}

CMyQtBannerFrontEnd::~CMyQtBannerFrontEnd() {
    // Another front end may have registered since; it must stay in place, so only our own
    // registration is withdrawn.
    if (gApp && gApp->Banners().FrontEnd() == this) gApp->Banners().SetFrontEnd(nullptr);
    // The windows have no parent to delete them. Entries of windows already closed are null, and
    // deleting null does nothing.
    for (const QPointer<CMyServerInfoWin>& w : fWindows)
        delete w.data();
}

bool CMyQtBannerFrontEnd::ShowServerInfo(const SMyServerDetails& info) {
    for (const QPointer<CMyServerInfoWin>& w : fWindows)
        if (w && w->Shows(info)) {
            if (w->isMinimized()) w->showNormal();
            w->show();
            w->raise();
            w->activateWindow();
            return true;
        }
    auto* win = new CMyServerInfoWin(info);
    // Only a built window can tell whether its banner shows, so it is made first and dropped
    // before it reaches the list or the screen.
    if (!win->ShowsBanner()) {
        delete win;
        return false;
    }
    fWindows.append(win);
    win->show();
    return true;
}

void CMyQtBannerFrontEnd::LaunchUrl(const QByteArray& url) {
    if (openUrl) openUrl(QUrl::fromEncoded(url));
}

void CMyQtBannerFrontEnd::CurrentBannerChanged(bool present) {
    if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
        if (CMyBannerToolbarWin* main = fe->MainWindow()) main->SetServerBannerPresent(present);
}

QList<CMyServerInfoWin*> CMyQtBannerFrontEnd::Windows() const {
    QList<CMyServerInfoWin*> out;
    for (const QPointer<CMyServerInfoWin>& w : fWindows)
        if (w) out.append(w.data());
    return out;
}
