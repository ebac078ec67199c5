#pragma once
// The news listings as models for the front ends: a bundle's entries as rows, and a category's articles
// as a tree of threads. Roles carry data only; icons, fonts and colours are the front end's business
// (an unread article is shown in bold, a category with new articles marked).

#include "news/NewsFormats.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QByteArray>

#include <memory>
#include <vector>

namespace NewsRole {
enum : int {
    Title = Qt::UserRole + 1, // QString: entry name, article title
    RawName,                  // QByteArray: the name or title as the server sent it
    Kind,                     // int: EMyNewsItemKind
    Count,                    // quint32: items of a bundle, articles of a category
    CountText,                // QString "(12)"
    HasNew,                   // bool: a category with articles not read yet
    Guid,                     // QByteArray (16 bytes; zero when unknown)
    ArticleId,                // quint32
    ParentId,                 // quint32
    Poster,                   // QString
    Date,                     // QDateTime as stored, no time-zone shift
    Size,                     // quint32 bytes of all flavours
    SizeText,                 // QString "3K"
    Unread,                   // bool
    Expanded,                 // bool: the thread is shown open
    Changed,                  // bool: the listing changed on the server since it was shown
};
}

enum class EMyNewsItemKind { Bundle = 0, Category = 1, Other = 2 };

class CMyNewsBundleModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CMyNewsBundleModel(QByteArray path, QObject* parent = nullptr);
    const QByteArray& Path() const { return fPath; }
    const std::vector<SNewsCatItm>& Items() const { return fItems; }
    bool IsListed() const { return fListed; }
    void SetContent(std::vector<SNewsCatItm> items);
    void SetChanged(bool changed);
    void Clear();
    // The row of the first entry named `name` (exactly, else without regard to case), or -1.
    int FindItem(const QByteArray& name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QByteArray fPath;
    std::vector<SNewsCatItm> fItems;
    bool fListed = false;
    bool fChanged = false;
};

class CNZReadList;

// Columns: title (the thread tree), size, poster, date, time.
class CMyNewsArticleModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { TitleColumn = 0, SizeColumn, PosterColumn, DateColumn, TimeColumn, ColumnCount };

    explicit CMyNewsArticleModel(QByteArray path, QObject* parent = nullptr);
    const QByteArray& Path() const { return fPath; }
    const CMyNewsThreadTree& Tree() const { return fTree; }
    bool IsListed() const { return fListed; }
    // Parses a listing into the tree (see ParseNewsArticleList); a damaged listing keeps the articles
    // before the damage and raises afterwards.
    void SetContent(const QByteArray& blob, CNZReadList* readList);
    void SetRead(uint32_t id, bool read);
    void SetChanged(bool changed);
    bool IsChanged() const { return fChanged; }
    void Clear();
    // The index of the first listed article with this id (column 0), invalid when absent.
    QModelIndex IndexOf(uint32_t id) const;
    const SMyNewsArticle* Article(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // "3K": the size rounded up to whole kilobytes.
    static QString SizeText(uint32_t size);

private:
    QByteArray fPath;
    CMyNewsThreadTree fTree;
    bool fListed = false;
    bool fChanged = false;
};
