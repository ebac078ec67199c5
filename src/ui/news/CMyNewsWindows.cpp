#include "ui/news/CMyNewsWindows.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString TitleOf(const QByteArray& path) {
    const QByteArray name = UFileSys::GetPathTargetName(path);
    return name.isEmpty() ? QStringLiteral("News") : MacToQString(name);
}

QPushButton* Button(const QString& text, QHBoxLayout* row) {
    auto* b = new QPushButton(text);
    b->setToolTip(text);
    row->addWidget(b);
    return b;
}

bool Connected() {
    return gApp && gApp->IsConnected();
}

} // namespace

// --- a bundle --------------------------------------------------------------------------------------------

CMyNewsBundleWin::CMyNewsBundleWin(const QByteArray& path) : CMyWindow(EMyUIKind::Other), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    fParent = Button(QStringLiteral("Open Parent"), row);
    fNewCategory = Button(QStringLiteral("Create New Category"), row);
    fNewBundle = Button(QStringLiteral("Create New Bundle"), row);
    fRefresh = Button(QStringLiteral("Refresh"), row);
    fDelete = Button(QStringLiteral("Delete"), row);
    row->addStretch();
    layout->addLayout(row);
    fList = new QTreeWidget;
    fList->setColumnCount(2);
    fList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Items")});
    fList->setRootIsDecorated(false);
    fList->header()->setStretchLastSection(false);
    fList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(fList);
    fParent->setEnabled(!path.isEmpty());
    connect(fParent, &QPushButton::clicked, this, [this] {
        if (gApp && !fPath.isEmpty())
            gApp->News().FrontEnd()->OpenBundleWindow(UFileSys::GetParentPathData(fPath));
    });
    connect(fNewCategory, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsFldrNewCat(fPath); }); });
    connect(fNewBundle, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsFldrNewFldr(fPath); }); });
    connect(fRefresh, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(fPath); }); });
    connect(fDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(fList, &QTreeWidget::itemActivated, this, [this] { OpenSelected(); });
    connect(fList, &QTreeWidget::itemSelectionChanged, this, [this] { ApplyAccess(); });
    resize(420, 320);
    ApplyAccess();
}

void CMyNewsBundleWin::SetModel(CMyNewsBundleModel& model) {
    fModel = &model;
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { Fill(); });
    connect(&model, &QObject::destroyed, this, [this] { fModel = nullptr; });
    Fill();
}

void CMyNewsBundleWin::Fill() {
    fList->clear();
    if (!fModel) return;
    for (const SNewsCatItm& item : fModel->Items()) {
        auto* row =
            new QTreeWidgetItem(fList, {MacToQString(item.name), QStringLiteral("(%1)").arg(item.count)});
        row->setIcon(0, style()->standardIcon(item.IsBundle() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
        if (item.HasNew()) {
            QFont bold = row->font(0);
            bold.setBold(true);
            row->setFont(0, bold);
            row->setToolTip(0, QStringLiteral("New articles"));
        }
    }
    ApplyAccess();
}

void CMyNewsBundleWin::SelectRow(int row) {
    if (QTreeWidgetItem* item = fList->topLevelItem(row)) fList->setCurrentItem(item);
}

int CMyNewsBundleWin::SelectedRow() const {
    QTreeWidgetItem* item = fList->currentItem();
    return item ? fList->indexOfTopLevelItem(item) : -1;
}

void CMyNewsBundleWin::ApplyAccess() {
    const bool on = Connected();
    fNewCategory->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateCategories));
    fNewBundle->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateBundles));
    fRefresh->setEnabled(on);
    const int row = SelectedRow();
    bool canDelete = false;
    if (on && fModel && row >= 0 && size_t(row) < fModel->Items().size()) {
        const SNewsCatItm& item = fModel->Items()[size_t(row)];
        if (item.kind == NewsKind::kFullBundle) canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteBundles);
        if (item.kind == NewsKind::kFullCategory)
            canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteCategories);
    }
    fDelete->setEnabled(canDelete);
}

void CMyNewsBundleWin::OpenSelected() {
    const int row = SelectedRow();
    if (!fModel || row < 0 || size_t(row) >= fModel->Items().size() || !gApp) return;
    const SNewsCatItm item = fModel->Items()[size_t(row)];
    const QByteArray path = UFileSys::MakePathData(fPath, item.name);
    if (item.IsBundle())
        gApp->News().FrontEnd()->OpenBundleWindow(path);
    else if (item.IsCategory())
        gApp->News().FrontEnd()->OpenCategoryWindow(path);
}

void CMyNewsBundleWin::DeleteSelected() {
    const int row = SelectedRow();
    if (!fModel || row < 0 || size_t(row) >= fModel->Items().size() || !gApp) return;
    const SNewsCatItm item = fModel->Items()[size_t(row)];
    gApp->RunGuarded([&] { gApp->News().DoNewsFldrTrash(fPath, item.name, item.IsBundle()); });
}

// --- a category ------------------------------------------------------------------------------------------

// Unread articles in bold; the model itself carries only the mark.
class CMyNewsCategoryWin::BoldUnread : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::FontRole && QIdentityProxyModel::data(index, NewsRole::Unread).toBool()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

CMyNewsCategoryWin::CMyNewsCategoryWin(const QByteArray& path) : CMyWindow(EMyUIKind::Other), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    fNew = Button(QStringLiteral("New Article"), row);
    fRefresh = Button(QStringLiteral("Refresh"), row);
    fDelete = Button(QStringLiteral("Delete"), row);
    row->addStretch();
    layout->addLayout(row);
    fTree = new QTreeView;
    fProxy = new BoldUnread(this);
    fTree->setModel(fProxy);
    fTree->setUniformRowHeights(true);
    layout->addWidget(fTree);
    connect(fNew, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsCatNewArticle(fPath); }); });
    connect(fRefresh, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsCatRefresh(fPath); }); });
    connect(fDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(fTree, &QTreeView::activated, this, [this](const QModelIndex& index) { OpenIndex(index); });
    connect(fTree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // Alt-click flips the read mark.
        if (!(QApplication::keyboardModifiers() & Qt::AltModifier) || !fModel) return;
        const quint32 id = index.data(NewsRole::ArticleId).toUInt();
        gApp->RunGuarded([&] { gApp->News().ToggleRead(fPath, id); });
    });
    resize(640, 360);
    ApplyAccess();
}

void CMyNewsCategoryWin::SetModel(CMyNewsArticleModel& model) {
    fModel = &model;
    fProxy->setSourceModel(&model);
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { Expand(); });
    connect(&model, &QObject::destroyed, this, [this] {
        fModel = nullptr;
        fProxy->setSourceModel(nullptr);
    });
    fTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    Expand();
}

void CMyNewsCategoryWin::Expand() {
    if (!fModel) return;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < fProxy->rowCount(parent); ++r) {
            const QModelIndex index = fProxy->index(r, 0, parent);
            fTree->setExpanded(index, index.data(NewsRole::Expanded).toBool());
            walk(index);
        }
    };
    walk({});
}

void CMyNewsCategoryWin::Select(uint32_t id) {
    if (!fModel) return;
    const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(id));
    if (!index.isValid()) return;
    fTree->setCurrentIndex(index);
    fTree->scrollTo(index);
}

void CMyNewsCategoryWin::ApplyAccess() {
    const bool on = Connected();
    fNew->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kPostArticles));
    fDelete->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kDeleteArticles));
    fRefresh->setEnabled(on);
}

void CMyNewsCategoryWin::OpenIndex(const QModelIndex& index) {
    if (!index.isValid() || !gApp) return;
    const QModelIndex first = index.siblingAtColumn(0);
    const quint32 id = first.data(NewsRole::ArticleId).toUInt();
    const QByteArray title = first.data(NewsRole::RawName).toByteArray();
    gApp->RunGuarded([&] { gApp->News().DoNewsCatOpen(fPath, id, title); });
}

void CMyNewsCategoryWin::DeleteSelected() {
    const QModelIndex first = fTree->currentIndex().siblingAtColumn(0);
    if (!first.isValid() || !gApp) return;
    const quint32 id = first.data(NewsRole::ArticleId).toUInt();
    const QByteArray title = first.data(NewsRole::RawName).toByteArray();
    gApp->RunGuarded([&] { gApp->News().DoNewsCatTrash(fPath, id, title); });
}

// --- an article ------------------------------------------------------------------------------------------

CMyNewsArticleWin::CMyNewsArticleWin(const SMyNewsArticleView& view)
    : CMyWindow(EMyUIKind::Other), fView(view) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fTitle = new QLineEdit;
    fTitle->setMaxLength(31);
    fPoster = new QLabel;
    fDate = new QLabel;
    fCategory = new QLabel;
    form->addRow(QStringLiteral("Title:"), fTitle);
    form->addRow(QStringLiteral("Poster:"), fPoster);
    form->addRow(QStringLiteral("Date:"), fDate);
    form->addRow(QStringLiteral("Category:"), fCategory);
    layout->addLayout(form);
    fText = new QPlainTextEdit;
    layout->addWidget(fText);
    auto* row = new QHBoxLayout;
    fPrev = Button(QStringLiteral("Open Previous in Level"), row);
    fNext = Button(QStringLiteral("Open Next in Level"), row);
    fParent = Button(QStringLiteral("Open Parent"), row);
    fFirstReply = Button(QStringLiteral("Open First Reply"), row);
    row->addStretch();
    fReply = Button(QStringLiteral("Reply"), row);
    fSend = Button(QStringLiteral("Send"), row);
    layout->addLayout(row);
    auto nav = [this](int kind) {
        return [this, kind] { Navigate(kind, QApplication::keyboardModifiers() & Qt::AltModifier); };
    };
    connect(fPrev, &QPushButton::clicked, this, nav(NewsNav::Previous));
    connect(fNext, &QPushButton::clicked, this, nav(NewsNav::Next));
    connect(fParent, &QPushButton::clicked, this, nav(NewsNav::Parent));
    connect(fFirstReply, &QPushButton::clicked, this, nav(NewsNav::FirstReply));
    connect(fReply, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { gApp->News().DoNewsArticReply(fView.window); }); });
    connect(fSend, &QPushButton::clicked, this, [this] { Send(); });
    // In an article window Ctrl and the arrows move through the thread, ahead of the global keys.
    const struct {
        int key;
        int kind;
    } keys[] = {{Qt::Key_Up, NewsNav::Previous},
                {Qt::Key_Down, NewsNav::Next},
                {Qt::Key_Left, NewsNav::Parent},
                {Qt::Key_Right, NewsNav::FirstReply}};
    for (const auto& k : keys) {
        auto* plain = new QShortcut(QKeySequence(int(Qt::CTRL) | k.key), this);
        connect(plain, &QShortcut::activated, this, [this, kind = k.kind] { Navigate(kind, false); });
        auto* alt = new QShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::ALT) | k.key), this);
        connect(alt, &QShortcut::activated, this, [this, kind = k.kind] { Navigate(kind, true); });
    }
    resize(520, 420);
    Show(view);
}

void CMyNewsArticleWin::Show(const SMyNewsArticleView& view) {
    fView = view;
    const bool compose = view.compose;
    setWindowTitle(compose ? (view.title.isEmpty() ? QStringLiteral("New Article") : view.title)
                           : view.title);
    if (!compose || fTitle->text().isEmpty()) fTitle->setText(view.title);
    fTitle->setReadOnly(!compose);
    fPoster->setText(view.poster);
    fDate->setText(view.date);
    fCategory->setText(view.category);
    fText->setReadOnly(!compose);
    if (!compose) {
        fText->setPlainText(view.hasText ? QString(view.text).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                         : QString());
        fText->moveCursor(QTextCursor::Start);
    }
    for (QPushButton* b : {fPrev, fNext, fParent, fFirstReply, fReply})
        b->setVisible(!compose);
    fSend->setVisible(compose);
    fPrev->setEnabled(view.prev != 0);
    fNext->setEnabled(view.next != 0);
    fParent->setEnabled(view.parent != 0);
    fFirstReply->setEnabled(view.firstChild != 0);
}

void CMyNewsArticleWin::Navigate(int nav, bool alt) {
    if (fView.compose || !gApp) return;
    gApp->RunGuarded([&] { gApp->News().DoNewsNavigateArticle(fView.window, nav, alt); });
}

void CMyNewsArticleWin::Send() {
    if (!gApp) return;
    const QByteArray title = QStringToMac(fTitle->text());
    const QByteArray text = QStringToMac(fText->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('\r')));
    fSent = true;
    bool sent = false;
    gApp->RunGuarded([&] { sent = gApp->News().DoNewsArticSend(fView.window, title, text); });
    fSent = sent;
}

bool CMyNewsArticleWin::CanClose() {
    if (!fView.compose || fSent || fText->toPlainText().isEmpty()) return true;
    QWidget* owner = QApplication::activeWindow();
    return QMessageBox::question(owner, QStringLiteral("New Article"),
                                 QStringLiteral("This article has not been sent. Close it anyway?")) ==
           QMessageBox::Yes;
}

void CMyNewsArticleWin::closeEvent(QCloseEvent* event) {
    if (!CanClose()) {
        event->ignore();
        return;
    }
    CMyWindow::closeEvent(event);
}

// --- the message board -----------------------------------------------------------------------------------

CMyNewsBoardWin::CMyNewsBoardWin() : CMyWindow(EMyUIKind::Other) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* post = Button(QStringLiteral("Post a Message"), row);
    row->addStretch();
    layout->addLayout(row);
    fText = new QPlainTextEdit;
    fText->setReadOnly(true);
    layout->addWidget(fText);
    connect(post, &QPushButton::clicked, this,
            [] { gApp->RunGuarded([] { gApp->News().DoOldPostNewsWin(); }); });
    resize(520, 420);
}

void CMyNewsBoardWin::SetText(const QString& text) {
    fText->setPlainText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    fText->moveCursor(QTextCursor::Start);
}

void CMyNewsBoardWin::Insert(const QString& text) {
    QTextCursor cursor(fText->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}
