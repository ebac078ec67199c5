#pragma once
// The file windows: the server's file area as a flat list (CMyFileListWin), a tree (CMyFileTreeWin) or a
// folders tree beside a list (CMyFileExplWin). Each shows the listings the core keeps per folder; the
// buttons and keys go to CMyQtFilesFrontEnd, which runs them on the window's selection.

#include "files/FileList.h"
#include "ui/CMyWindow.h"

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <QUrl>

#include <functional>
#include <map>
#include <set>
#include <vector>

class CMyFileTableModel;
class CMyQtFilesFrontEnd;
class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;
class QTimer;
struct SMyDraggedItems;

// One selected item with the folder it is in.
struct SMyFileSelection {
    QByteArray path; // the item's folder (path data)
    SMyFileItem item;
};

// A view of file items that takes drops: local files (to upload) and items of our own windows (to move
// or alias); `folder` is the row dropped onto, invalid for the view's empty space.
class CMyFileView : public QTreeView {
    Q_OBJECT
public:
    explicit CMyFileView(QWidget* parent = nullptr);
    // What a drag out of the view carries (the window's selected items); null leaves the view's own.
    void SetDragData(std::function<QMimeData*()> make) { fDragData = std::move(make); }

signals:
    void LocalFilesDropped(const QModelIndex& at, const QList<QUrl>& urls);
    void ItemsDropped(const QModelIndex& at, const QByteArray& encoded, Qt::KeyboardModifiers modifiers);
    void ArrowKeyPressed();
    void Activated(const QModelIndex& index, Qt::KeyboardModifiers modifiers);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    std::function<QMimeData*()> fDragData;
};

class CMyFileWin : public CMyWindow {
    Q_OBJECT
public:
    enum EStyle { ListStyle = 0, TreeStyle = 1, ExplorerStyle = 2 };
    CMyFileWin(EStyle style, CMyQtFilesFrontEnd& files, QByteArray path);
    ~CMyFileWin() override;

    EStyle Style() const { return fStyle; }
    // The folder the window is about (the root of its tree).
    const QByteArray& Path() const { return fPath; }
    // Points the window at another folder and asks for its content.
    void SetPath(const QByteArray& path);
    // A listing of `path` arrived (the window takes what concerns it).
    virtual void ShowListing(const QByteArray& path, CMyFileListModel& model) = 0;
    // Selects the row of the listing of `path`; false when the window does not show that listing.
    virtual bool SelectItem(const QByteArray& path, int row) = 0;
    virtual std::vector<SMyFileSelection> SelectedItems() const = 0;
    // Where a new folder or an upload of this window goes.
    virtual QByteArray TargetFolder() const { return fPath; }
    // The folder Refresh lists again.
    virtual QByteArray RefreshFolder() const { return TargetFolder(); }
    // Whether the window shows the listing of `path` anywhere.
    virtual bool ShowsFolder(const QByteArray& path) const { return path == fPath; }
    // The listing models the window uses are given back.
    void ReleaseAll();

protected:
    // Asks for the content of `path` (cache or server) and keeps the listing while the window lives.
    CMyFileListModel* Hold(const QByteArray& path);
    void Let(const QByteArray& path);
    virtual void PathChanged() = 0;
    void closeEvent(QCloseEvent* event) override;
    // Wires a view's drops and activations to the commands.
    void ConnectView(CMyFileView* view, std::function<QByteArray(const QModelIndex&)> folderAt,
                     std::function<void(const QModelIndex&, Qt::KeyboardModifiers)> activate);
    void SetBody(QWidget* body);
    CMyQtFilesFrontEnd& fFiles;

private:
    EStyle fStyle;
    QByteArray fPath;
    std::multiset<QByteArray> fHeld;
};

class CMyFileListWin : public CMyFileWin {
    Q_OBJECT
public:
    CMyFileListWin(CMyQtFilesFrontEnd& files, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyFileListModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::vector<SMyFileSelection> SelectedItems() const override;
    CMyFileView* View() const { return fView; }

protected:
    void PathChanged() override;

private:
    CMyFileView* fView;
    CMyFileTableModel* fTable;
    QSortFilterProxyModel* fSorted;
};

// A tree of one folder's items (folders and, in the tree window, files), filled level by level as the
// listings arrive; opening a node asks for its listing.
class CMyFileTreePane : public QObject {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, ParentRole, NameRole, TypeRole, FolderRole, LoadedRole };
    CMyFileTreePane(bool showFiles, QWidget* parent);
    CMyFileView* View() const { return fView; }
    QStandardItemModel* Model() const { return fModel; }
    // Empties the tree; its top is the listing of `root` (under one node for the root itself when
    // `withTop`, titled `topTitle`).
    void Reset(const QByteArray& root, bool withTop, const QString& topTitle);
    // Whether a node (or the top) stands for `path`.
    bool Shows(const QByteArray& path) const;
    void Fill(const QByteArray& path, const CMyFileListModel& model);
    // The node of the folder `path` (invalid for the top without a node).
    QModelIndex IndexOf(const QByteArray& path) const;
    SMyFileSelection ItemOf(const QModelIndex& index) const;
    // The folder a node stands for (a file's node: its folder).
    QByteArray FolderOf(const QModelIndex& index) const;

signals:
    // A node opened for the first time: its listing is wanted.
    void Wanted(const QByteArray& path);

private:
    QStandardItem* NodeFor(const QByteArray& path) const;
    bool fShowFiles;
    QByteArray fRoot;
    CMyFileView* fView;
    QStandardItemModel* fModel;
    std::map<QByteArray, QPersistentModelIndex> fNodes; // folder nodes by path
    bool fHasTop = false;
};

class CMyFileTreeWin : public CMyFileWin {
    Q_OBJECT
public:
    CMyFileTreeWin(CMyQtFilesFrontEnd& files, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyFileListModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::vector<SMyFileSelection> SelectedItems() const override;
    QByteArray TargetFolder() const override;
    QByteArray RefreshFolder() const override;
    bool ShowsFolder(const QByteArray& path) const override;
    CMyFileTreePane* Tree() const { return fTree; }

protected:
    void PathChanged() override;

private:
    CMyFileTreePane* fTree;
};

class CMyFileExplWin : public CMyFileWin {
    Q_OBJECT
public:
    static constexpr int kArrowDelayMs = 500;
    CMyFileExplWin(CMyQtFilesFrontEnd& files, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyFileListModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::vector<SMyFileSelection> SelectedItems() const override;
    QByteArray TargetFolder() const override;
    bool ShowsFolder(const QByteArray& path) const override;
    CMyFileTreePane* Tree() const { return fTree; }
    CMyFileView* List() const { return fList; }
    // The folder whose files the list shows (null when no folder is selected).
    const QByteArray* ListedFolder() const { return fListing ? &fListed : nullptr; }

protected:
    void PathChanged() override;

private:
    void TreeSelectionChanged();
    void RefreshList();
    CMyFileTreePane* fTree;
    CMyFileView* fList;
    CMyFileTableModel* fTable;
    QSortFilterProxyModel* fSorted;
    QTimer* fDelay;
    QElapsedTimer fSinceArrow;
    QByteArray fListed;
    bool fListing = false;
};
