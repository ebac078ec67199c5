/*
 * Shows a category's articles as threads and turns buttons and activated rows into commands for
 * the front end. Alt-click is the exception: it flips the read mark in the news core directly. The
 * category is held at the end of the constructor and let go on disposal or destruction, whichever
 * comes first.
 */
#include "ui/news/CMyNewsCategoryWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "ui/news/CMyNewsArticleView.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace NewsWindowSupport;

CMyNewsCategoryWin::CMyNewsCategoryWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyWindow(EMyUIKind::News), fNews(news), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout;
    fNew = Button(QStringLiteral("New Article"), row);
    fRefresh = Button(QStringLiteral("Refresh"), row);
    fDelete = Button(QStringLiteral("Delete"), row);
    row->addStretch();
    layout->addLayout(row);
    fArticles = new CMyNewsArticleView(this);
    layout->addWidget(fArticles->View());
    for (const auto& [button, command] : {std::pair{fNew, 1156u}, {fRefresh, 1027u}, {fDelete, 1102u}})
        connect(button, &QPushButton::clicked, this, [this, command = command] { fNews.Hit(command, this); });
    connect(fArticles->View(), &QTreeView::activated, this, [this] { fNews.Hit(kCmd_OpenArticle, this); });
    connect(fArticles->View(), &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // Alt-click flips the read mark.
        if (!(QApplication::keyboardModifiers() & Qt::AltModifier) || !gApp) return;
        const quint32 id = index.siblingAtColumn(0).data(NewsRole::ArticleId).toUInt();
        gApp->RunGuarded([&] { gApp->News().ToggleRead(fPath, id); });
    });
    // Disposal may come before destruction. Exchanging the flag lets the category go once,
    // whichever of the two runs first.
    connect(this, &CMyWindow::Disposed, this, [this] {
        if (std::exchange(fHeld, false)) {
            // The view drops the model before the hold ends, so it does not keep showing a model
            // that may then go away.
            fArticles->SetModel(nullptr);
            fNews.LetCategory(fPath);
        }
    });
    resize(640, 360);
    ApplyAccess();
    fHeld = true;
    fArticles->SetModel(fNews.HoldCategory(path));
}

CMyNewsCategoryWin::~CMyNewsCategoryWin() {
    if (std::exchange(fHeld, false)) {
        fArticles->SetModel(nullptr);
        fNews.LetCategory(fPath);
    }
}

QTreeView* CMyNewsCategoryWin::View() const {
    return fArticles->View();
}

QPushButton* CMyNewsCategoryWin::ButtonFor(uint32_t command) const {
    return command == kCmd_NewArticle ? fNew
           : command == kCmd_Refresh  ? fRefresh
           : command == kCmd_Delete   ? fDelete
                                      : nullptr;
}

void CMyNewsCategoryWin::ApplyAccess() {
    // Connected also proves that gApp is set, so the privilege checks after it may use the
    // pointer; their order matters.
    const bool on = Connected();
    fNew->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kPostArticles));
    fDelete->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kDeleteArticles));
    fRefresh->setEnabled(on);
}
