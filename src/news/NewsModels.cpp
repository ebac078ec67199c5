/*
 * Feeds news listings to Qt views, as a flat list for the entries of a bundle and as a tree of
 * threads for the articles of a category. Content is replaced as a whole inside a model reset, and
 * afterwards only flags on it change. Each article index carries a node number of fTree in its
 * internal id, and index, parent and data go back to the tree through that number. An index is
 * therefore meaningful only until the next SetContent or Clear. Names and titles are kept as raw
 * bytes and converted when a role asks for text.
 */
#include "news/NewsModels.h"

#include "client/MacText.h"
#include "news/NewsHistory.h"

#include <QLocale>

CMyNewsBundleModel::CMyNewsBundleModel(QByteArray path, QObject* parent)
    : QAbstractListModel(parent), fPath(std::move(path)) {}

// An empty vector still counts as listed, which tells an empty bundle from one whose listing has
// not arrived. The reset makes views read everything again, so clearing the changed mark needs no
// dataChanged.
void CMyNewsBundleModel::SetContent(std::vector<SNewsCatItm> items) {
    beginResetModel();
    fItems = std::move(items);
    fListed = true;
    fChanged = false;
    endResetModel();
}

// The mark belongs to the listing as a whole but is read per row, so a change is announced for the
// full range of rows. Without rows there is no valid range to announce.
void CMyNewsBundleModel::SetChanged(bool changed) {
    if (fChanged == changed) return;
    fChanged = changed;
    if (!fItems.empty()) emit dataChanged(index(0), index(int(fItems.size()) - 1), {NewsRole::Changed});
}

void CMyNewsBundleModel::Clear() {
    beginResetModel();
    fItems.clear();
    fListed = false;
    endResetModel();
}

// The exact pass runs to the end before case is ignored. With "NEWS" in row 0 and "News" in row 1,
// a search for "News" gives 1, where a single pass would give 0.
int CMyNewsBundleModel::FindItem(const QByteArray& name) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].name == name) return int(i);
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int CMyNewsBundleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(fItems.size());
}

QVariant CMyNewsBundleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= fItems.size()) return {};
    const SNewsCatItm& item = fItems[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NewsRole::Title:
        return MacToQString(item.name);
    case NewsRole::RawName:
        return item.name;
    case NewsRole::Kind:
        return int(item.IsBundle()     ? EMyNewsItemKind::Bundle
                   : item.IsCategory() ? EMyNewsItemKind::Category
                                       : EMyNewsItemKind::Other);
    case NewsRole::Count:
        return quint32(item.count);
    case NewsRole::CountText:
        return QStringLiteral("(%1)").arg(item.count);
    case NewsRole::HasNew:
        return item.HasNew();
    case NewsRole::Guid:
        return item.guid;
    case NewsRole::Changed:
        return fChanged;
    default:
        return {};
    }
}

// --- articles ----------------------------------------------------------------------------------------

CMyNewsArticleModel::CMyNewsArticleModel(QByteArray path, QObject* parent)
    : QAbstractItemModel(parent), fPath(std::move(path)) {}

// The parser fills fTree in place, so it has to run between the begin and the end of the reset.
// The model is marked listed beforehand, so a damaged listing still counts as listed with the
// articles read so far.
void CMyNewsArticleModel::SetContent(const QByteArray& blob, CNZReadList* readList) {
    beginResetModel();
    fListed = true;
    fChanged = false;
    try {
        ParseNewsArticleList(blob, readList, fTree);
    } catch (...) {
        // The reset must be closed on failure too, or attached views would stay in the middle of
        // it. The error then goes on to the caller.
        endResetModel();
        throw;
    }
    endResetModel();
}

void CMyNewsArticleModel::Clear() {
    beginResetModel();
    fTree.Clear();
    fListed = false;
    endResetModel();
}

void CMyNewsArticleModel::SetChanged(bool changed) {
    fChanged = changed;
}

// 0 gives "0K", 1 and 1024 give "1K", and 1025 gives "2K". The sum is made in 64 bits because
// adding 1023 to a size near the 32-bit limit would wrap to a small number.
QString CMyNewsArticleModel::SizeText(uint32_t size) {
    return QStringLiteral("%1K").arg((uint64_t(size) + 1023) / 1024);
}

QModelIndex CMyNewsArticleModel::IndexOf(uint32_t id) const {
    const int node = fTree.Find(id);
    if (node == CMyNewsThreadTree::kNone) return {};
    return createIndex(fTree.RowOf(node), 0, quintptr(node));
}

const SMyNewsArticle* CMyNewsArticleModel::Article(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() >= fTree.Count()) return nullptr;
    return &fTree.At(int(index.internalId())).article;
}

// Changes the flag in the tree only; the read list of the history is not touched here. The signal
// covers all columns, since a front end may draw the entire row differently.
void CMyNewsArticleModel::SetRead(uint32_t id, bool read) {
    const int node = fTree.Find(id);
    if (node == CMyNewsThreadTree::kNone) return;
    CMyNewsThreadTree::Node& n = fTree.At(node);
    if (n.article.read == read) return;
    n.article.read = read;
    const int row = fTree.RowOf(node);
    emit dataChanged(createIndex(row, 0, quintptr(node)), createIndex(row, ColumnCount - 1, quintptr(node)));
}

QModelIndex CMyNewsArticleModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    const std::vector<int>& rows =
        parent.isValid() ? fTree.At(int(parent.internalId())).children : fTree.Top();
    if (size_t(row) >= rows.size()) return {};
    return createIndex(row, column, quintptr(rows[size_t(row)]));
}

// The row is the parent's place among its own siblings, not the child's row. By Qt's convention
// the parent index lies in column 0, whichever column the child is in.
QModelIndex CMyNewsArticleModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const int parent = fTree.At(int(child.internalId())).parent;
    if (parent == CMyNewsThreadTree::kNone) return {};
    return createIndex(fTree.RowOf(parent), 0, quintptr(parent));
}

// Only column 0 has children; otherwise a view would find the same replies again under the size,
// poster, date and time cells.
int CMyNewsArticleModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(fTree.Top().size());
    if (parent.column() != 0) return 0;
    return int(fTree.At(int(parent.internalId())).children.size());
}

int CMyNewsArticleModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

// The column matters for the display role alone. The other roles give the same value from any cell
// of the row.
QVariant CMyNewsArticleModel::data(const QModelIndex& index, int role) const {
    const SMyNewsArticle* a = Article(index);
    if (!a) return {};
    const CMyNewsThreadTree::Node& node = fTree.At(int(index.internalId()));
    if (role == Qt::DisplayRole) {
        const QLocale locale;
        const QDateTime when = a->date.ToDateTime();
        switch (index.column()) {
        case TitleColumn:
            return MacToQString(a->title);
        case SizeColumn:
            return SizeText(a->size);
        case PosterColumn:
            return MacToQString(a->poster);
        case DateColumn:
            return when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) : QString();
        case TimeColumn:
            return when.isValid() ? locale.toString(when.time(), QLocale::ShortFormat) : QString();
        default:
            return {};
        }
    }
    switch (role) {
    case NewsRole::Title:
        return MacToQString(a->title);
    case NewsRole::RawName:
        return a->title;
    case NewsRole::ArticleId:
        return quint32(a->id);
    case NewsRole::ParentId:
        return quint32(a->parentId);
    case NewsRole::Poster:
        return MacToQString(a->poster);
    case NewsRole::Date:
        return a->date.ToDateTime();
    case NewsRole::Size:
        return quint32(a->size);
    case NewsRole::SizeText:
        return SizeText(a->size);
    case NewsRole::Unread:
        return !a->read;
    case NewsRole::Expanded:
        return node.expanded;
    case NewsRole::Changed:
        return fChanged;
    default:
        return {};
    }
}

// The titles stand in the order of the Column enum, so a new column needs its title at the same
// position.
QVariant CMyNewsArticleModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Title", "Size", "Poster", "Date", "Time"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}
