#pragma once
// Items dragged out of a file window. Between our windows the drag carries the items (a move or an alias
// when dropped onto a folder). Dropped onto a folder of the desktop's file manager, the items are
// downloaded into that folder: the file manager tells where through the X Direct Save protocol (XDS), the
// standard way for a drag source whose file does not exist yet: the source offers a file name, the file
// manager writes back the address it chose, and asks the source to save there.

#include "ui/files/CMyFileWindows.h"

#include <QMimeData>

#include <functional>
#include <vector>

class CMyFileDragData : public QMimeData {
    Q_OBJECT
public:
    // The XDS format and the answers to it: saved (the download has started), or an error.
    static constexpr const char* kDirectSaveFormat = "XdndDirectSave0";
    // `download` starts the downloads into the address the file manager chose (a file: URL); false when
    // it cannot.
    CMyFileDragData(std::vector<SMyFileSelection> items, std::function<bool(const QByteArray& url)> download);
    ~CMyFileDragData() override;

    const std::vector<SMyFileSelection>& Items() const { return fItems; }
    // Whether the drag offers direct save (an X11 desktop).
    bool OffersDirectSave() const { return fDirectSave; }
    // Where the file manager's address is read from (the property of the drag's source window on X11).
    // A reader given offers direct save whatever the desktop (tests).
    void SetTargetReader(std::function<QByteArray()> reader);

    // Before QDrag::exec: the suggested name goes on the drag's source window once the drag is under way;
    // it is taken away when the data goes.
    void BeginDrag();

    QStringList formats() const override;
    bool hasFormat(const QString& format) const override;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    std::vector<SMyFileSelection> fItems;
    std::function<bool(const QByteArray&)> fDownload;
    std::function<QByteArray()> fReadTarget;
    bool fDirectSave = false;
    mutable bool fSaved = false;
};

// The X11 side of direct save; without an X11 connection every call does nothing.
namespace UDirectSave {
bool Available();
// Puts the suggested file name on the window that owns the drag (the owner of the XdndSelection), for
// the drag `by`.
bool Offer(const QByteArray& fileName, const void* by);
// The address the drop target wrote in its place; empty when none.
QByteArray Target();
// Takes the property away, when it is still the one `by` put there.
void Withdraw(const void* by);
} // namespace UDirectSave

// The local path a drop through direct save downloads `count` items to: for one item the path the file
// manager chose, for several its folder (each item keeps its name). Empty for an address that is not a
// local file, or whose folder does not exist.
QString DirectSavePath(const QByteArray& url, size_t count);
