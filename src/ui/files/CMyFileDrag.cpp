#include "ui/files/CMyFileDrag.h"

#include "client/MacText.h"
#include "ui/files/CMyFileTableModel.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#ifdef VANTREL_HAVE_XCB
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

CMyFileDragData::CMyFileDragData(std::vector<SMyFileSelection> items,
                                 std::function<bool(const QByteArray&)> download)
    : fItems(std::move(items)), fDownload(std::move(download)) {
    // Between our windows: the items of one folder (those of the first item's folder).
    SMyDraggedItems dragged;
    if (!fItems.empty()) dragged.path = fItems.front().path;
    for (const SMyFileSelection& sel : fItems) {
        // The encoded form has room for one folder path, so items from elsewhere are left out of
        // it but remain in fItems. Names and types are added in step, so equal indexes belong
        // together.
        if (sel.path != dragged.path) continue;
        dragged.names.push_back(sel.item.name);
        dragged.types.push_back(sel.item.type);
    }
    setData(QString::fromLatin1(CMyFileTableModel::kMimeType), EncodeDraggedItems(dragged));
    if (UDirectSave::Available()) {
        fDirectSave = true;
        fReadTarget = [] { return UDirectSave::Target(); };
    }
}

CMyFileDragData::~CMyFileDragData() {
    // The file manager may read the property after the drag has ended (Qt keeps the data for it until
    // the drop is over): the property goes with the data, unless a newer drag has put its own there.
    UDirectSave::Withdraw(this);
}

void CMyFileDragData::SetTargetReader(std::function<QByteArray()> reader) {
    // An empty reader switches direct save off.
    fReadTarget = std::move(reader);
    fDirectSave = bool(fReadTarget);
}

void CMyFileDragData::BeginDrag() {
    if (!fDirectSave || fItems.empty() || !UDirectSave::Available()) return;
    // The drag's source window exists once the drag has started, inside QDrag::exec.
    const QByteArray name = MacToQString(fItems.front().item.name).toUtf8();
    // The zero timer fires in the event loop that QDrag::exec runs. With `this` as its context it
    // is dropped if the data is destroyed first. Only the first item's name is offered, however
    // many are dragged.
    QTimer::singleShot(0, this, [this, name] { UDirectSave::Offer(name, this); });
}

QStringList CMyFileDragData::formats() const {
    QStringList list = QMimeData::formats();
    // Added here and not through setData, because the answer exists only once the target asks and
    // the download is tried.
    if (fDirectSave) list.append(QString::fromLatin1(kDirectSaveFormat));
    return list;
}

bool CMyFileDragData::hasFormat(const QString& format) const {
    return formats().contains(format);
}

QVariant CMyFileDragData::retrieveData(const QString& format, QMetaType type) const {
    if (format != QLatin1String(kDirectSaveFormat)) return QMimeData::retrieveData(format, type);
    if (!fDirectSave) return {};
    // The drop target asks once it has written where the items go; asked again, the answer stays.
    if (!fSaved) {
        const QByteArray url = fReadTarget ? fReadTarget() : QByteArray();
        fSaved = !url.isEmpty() && fDownload && fDownload(url);
        if (!fSaved) return QByteArray("E");
    }
    return QByteArray("S");
}

// With an address for /tmp/in/a.txt and an existing /tmp/in, one item gives /tmp/in/a.txt and
// three items give /tmp/in.
QString DirectSavePath(const QByteArray& url, size_t count) {
    const QUrl u = QUrl::fromEncoded(url.trimmed(), QUrl::TolerantMode);
    if (!u.isValid() || u.scheme() != QLatin1String("file") || count == 0) return {};
    // A file manager names this machine by its host name, or by none.
    const QString host = u.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return {};
    QUrl local = u;
    // With a host left in, toLocalFile would give a network style path such as //box/tmp/a.txt.
    local.setHost({});
    const QString path = local.toLocalFile();
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return {};
    // Cleaning resolves ".." and drops a trailing slash before the path is split, so
    // /tmp/x/../a.txt has the folder /tmp and the name a.txt.
    const QFileInfo target(QDir::cleanPath(path));
    const QString folder = target.absolutePath();
    // Only the folder must exist; the file is still to be downloaded.
    if (!QFileInfo(folder).isDir()) return {};
    if (count > 1) return folder;
    if (target.fileName().isEmpty()) return {};
    return target.absoluteFilePath();
}

// --- the X11 side ------------------------------------------------------------------------------------------

#ifdef VANTREL_HAVE_XCB

namespace {

// The window that carries the property and the drag that put it there. The second is only
// compared, never followed, so it may outlive its object.
xcb_window_t sOffered = XCB_WINDOW_NONE;
const void* sOfferedBy = nullptr;

// Null when there is no GUI application or Qt runs on another platform than X11, such as Wayland.
xcb_connection_t* Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. The reply belongs to the
    // caller, hence the free.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

bool UDirectSave::Available() {
    return Connection() != nullptr;
}

bool UDirectSave::Offer(const QByteArray& fileName, const void* by) {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, "XdndSelection")), nullptr);
    if (!owner) return false;
    const xcb_window_t window = owner->owner;
    std::free(owner);
    // During a drag its source window owns this selection; no owner means there is no drag to put
    // the name on.
    if (window == XCB_WINDOW_NONE) return false;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, CMyFileDragData::kDirectSaveFormat),
                        Atom(c, "text/plain"), 8, uint32_t(fileName.size()), fileName.constData());
    xcb_flush(c);
    sOffered = window;
    sOfferedBy = by;
    return true;
}

QByteArray UDirectSave::Target() {
    xcb_connection_t* c = Connection();
    // The length of 4096 in the request counts units of four bytes, hence 16384 bytes.
    if (!c || sOffered == XCB_WINDOW_NONE) return {};
    // An address of up to 16 KiB; a longer one is no folder of this machine.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, sOffered, Atom(c, CMyFileDragData::kDirectSaveFormat),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                               nullptr);
    if (!reply) return {};
    QByteArray value;
    // Other formats hold wider units and are not text. If the target has written nothing yet, this
    // is still the name from Offer.
    if (reply->format == 8)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

void UDirectSave::Withdraw(const void* by) {
    xcb_connection_t* c = Connection();
    // Data from an older drag may be destroyed after a newer Offer; the comparison keeps it from
    // removing the newer property.
    if (!c || sOffered == XCB_WINDOW_NONE || by != sOfferedBy) return;
    xcb_delete_property(c, sOffered, Atom(c, CMyFileDragData::kDirectSaveFormat));
    xcb_flush(c);
    sOffered = XCB_WINDOW_NONE;
    sOfferedBy = nullptr;
}

#else

// False here keeps the constructor from offering direct save and makes BeginDrag return early.
bool UDirectSave::Available() {
    return false;
}

bool UDirectSave::Offer(const QByteArray&, const void*) {
    return false;
}

QByteArray UDirectSave::Target() {
    return {};
}

void UDirectSave::Withdraw(const void*) {}

#endif
