#pragma once
// A tree of a news bundle's entries, shared by the tree and explorer windows.

#include "ui/news/SMyNewsSelection.h"

#include <QByteArray>
#include <QObject>
#include <QPersistentModelIndex>

#include <functional>
#include <map>
#include <optional>
#include <set>

class CMyNewsBundleModel;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class QWidget;

// A tree of a bundle's entries, filled level by level: a bundle node asks for its listing when first
// opened, and a listing that arrives again is laid out anew with the opened nodes below it kept open.
class CMyNewsBundleTree : public QObject {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, ParentRole, NameRole, KindRole, CountRole, LoadedRole };
    CMyNewsBundleTree(bool withCounts, QWidget* parent);
    QTreeView* View() const { return fView; }
    QStandardItemModel* Model() const { return fModel; }
    void Reset(const QByteArray& root);
    // Whether the tree shows the listing of `path` (its top or an opened node).
    bool Shows(const QByteArray& path) const;
    void Fill(const QByteArray& path, const CMyNewsBundleModel& model);
    QModelIndex IndexOf(const QByteArray& path) const;
    std::optional<SMyNewsSelection> ItemOf(const QModelIndex& index) const;
    std::optional<SMyNewsSelection> Current() const;
    // The bundle a node stands for, or the one holding a category's node; the top for none.
    QByteArray BundleOf(const QModelIndex& index) const;
    // Where the tree finds the listing of a bundle it lays out again.
    void SetFinder(std::function<const CMyNewsBundleModel*(const QByteArray&)> find) {
        fFind = std::move(find);
    }

signals:
    // A bundle node opened for the first time: its listing is wanted. Unwanted: the node went away with
    // a new listing of its parent.
    void Wanted(const QByteArray& path);
    void Unwanted(const QByteArray& path);

private:
    QStandardItem* NodeFor(const QByteArray& path) const;
    QList<QStandardItem*> MakeRow(const QByteArray& parent, const SNewsCatItm& item) const;
    void FillNode(QStandardItem* parent, const QByteArray& path, const CMyNewsBundleModel& model,
                  const std::set<QByteArray>& expanded);
    bool fWithCounts;
    std::function<const CMyNewsBundleModel*(const QByteArray&)> fFind;
    QByteArray fRoot;
    QTreeView* fView;
    QStandardItemModel* fModel;
    std::map<QByteArray, QPersistentModelIndex> fNodes; // bundle nodes by path
    std::set<QByteArray> fOpen;                         // bundles whose listing was asked for
};
