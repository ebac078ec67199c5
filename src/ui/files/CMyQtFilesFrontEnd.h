#pragma once
// The windowed program's side of the files feature: the file windows and the info windows, the questions
// of the transfers and operations, and the file commands aimed at the front file window.

#include "files/FilesFrontEnd.h"
#include "ui/files/CMyFileWindows.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <map>
#include <memory>

class CMyFileInfoWin;
class QMimeData;
class CMyQtViewFrontEnd;
class CMyQtFrontEnd;
class QWidget;

class CMyQtFilesFrontEnd : public QObject, public CMyFilesFrontEnd {
    Q_OBJECT
public:
    explicit CMyQtFilesFrontEnd(CMyQtFrontEnd& ui);
    ~CMyQtFilesFrontEnd() override;

    // --- CMyFilesFrontEnd
    void ShowListing(const QByteArray& path, CMyFileListModel& model) override;
    void ShowStartupListing(const QByteArray& path, CMyFileListModel& model) override;
    void SelectListingItem(const QByteArray& path, int row) override;
    void ShowFileInfo(const SMyFileInfo& info) override;
    int AskResumeDownload(const QString& name) override;
    int AskResumeUpload(const QString& name) override;
    int AskResumeKept(const QString& serverName, int count) override;
    int ConfirmDelete(const QString& name, bool isFolder) override;
    void ShowCannotDownloadAlias(const QString& name) override;
    bool AskNewFolderName(QString& name) override;
    bool ChooseUploadFile(const QString& startFolder, QString& file) override;
    bool ChooseSaveAs(const QString& folder, const QString& suggested, bool isFolder, QString& chosen,
                      bool& replace) override;
    void TransferProgress(const SMyTransferProgress& progress) override;
    void TransferEnded(const SMyTransferResult& result) override;
    void OpenLocal(const QString& path) override;

    // A file command: false when it is not one or the window it is aimed at is no file window (the
    // command then goes on to the session).
    bool HandleCommand(uint32_t command, Qt::KeyboardModifiers modifiers, QWidget* target);

    // "Files": the root window to the front, or a new one of the preferred style.
    void ShowPublicFiles();
    void CloseAllFileWindows();
    // The connection ended: the file and info windows close.
    void CloseSessionWindows();
    // The file and info windows, oldest first.
    QList<CMyFileWin*> FileWindows() const;
    QList<CMyFileInfoWin*> InfoWindows() const;
    CMyFileWin* FindFileWindow(const QByteArray& path) const;
    // A new window of the preferred style at `path`.
    CMyFileWin* OpenFileWindow(const QByteArray& path);

    // What the windows do.
    void OpenFolder(CMyFileWin* from, const QByteArray& target, uint16_t modifiers);
    void OpenParent(CMyFileWin* from, uint16_t modifiers);
    void Download(const std::vector<SMyFileSelection>& items, uint16_t modifiers);
    void UploadDropped(const QByteArray& folder, const QList<QUrl>& urls);
    void MoveDropped(const QByteArray& encoded, const QByteArray& destination, uint16_t modifiers);
    // What a drag of these items carries (null for none): the items for our own windows, and a download
    // into the folder a file manager names when they are dropped there.
    QMimeData* DragData(const std::vector<SMyFileSelection>& items);
    // Downloads the items where a file manager's drop put them (a file: URL); false when the address is no
    // local folder.
    bool DownloadDropped(const std::vector<SMyFileSelection>& items, const QByteArray& url);
    void Activate(const SMyFileSelection& item, CMyFileWin* from, uint16_t modifiers);

    // The listings the windows show stay with the core while some window holds them.
    CMyFileListModel* Hold(const QByteArray& path);
    void Let(const QByteArray& path);
    // The rectangle of the last closed window of a style, kept in the preferences (the list and the tree
    // share one, the explorer has its own); the next window of that style opens there.
    void RememberRect(int style, const QRect& rect);
    static QRect SavedRect(int style);

    // The file command bits of the keys held: Ctrl 0x01, Alt 0x02 (save as, a separate window, with Ctrl
    // an alias), Shift 0x08 (queue the transfer).
    static uint16_t FileModifiers(Qt::KeyboardModifiers modifiers);

private:
    void Track(CMyFileWin* window);
    QWidget* Owner() const;
    QWidget* Over() const;
    CMyQtFrontEnd& fUi;
    QList<QPointer<CMyFileWin>> fWindows;
    QList<QPointer<CMyFileInfoWin>> fInfos;
    std::map<QByteArray, int> fHeld;
    std::unique_ptr<CMyQtViewFrontEnd> fViews;

public:
    // The view windows (View, 1099).
    CMyQtViewFrontEnd& Views() const { return *fViews; }
};
