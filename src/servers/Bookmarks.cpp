#include "servers/Bookmarks.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "client/CMyApplication.h"
#include "client/CMyFrontEnd.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "protocol/UTransport.h"
#include "servers/CMyTracker.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLoginOffset = 134;
constexpr int kPasswordOffset = 168;
constexpr int kAddressOffset = 202;
constexpr int kSecureOffset = 460;

// A stored text: its length in two bytes of which only the low byte counts, cut to the field's room.
QByteArray StoredText(const QByteArray& image, int offset, int room) {
    const int length = std::min<int>(uint8_t(image[offset + 1]), room);
    return image.mid(offset + 2, length);
}

} // namespace

bool UBookmarkFile::Parse(const QByteArray& image, SMyBookmark& out) {
    out = SMyBookmark();
    if (image.size() < 6) __Fail(1, 9);
    if (!image.startsWith("VTsc")) __Fail(1, 8);
    if (GetU16BE(image.constData() + 4) != kVersion) return false;
    if (image.size() < kSize) __Fail(1, 9);
    out.login = StoredText(image, kLoginOffset, 32);
    out.password = StoredText(image, kPasswordOffset, 32);
    out.address = StoredText(image, kAddressOffset, 256);
    out.secure = image[kSecureOffset] == 1;
    return true;
}

QByteArray UBookmarkFile::Image(const SMyBookmark& bookmark) {
    QByteArray image(kSize, '\0');
    char* p = image.data();
    std::memcpy(p, "VTsc", 4);
    PutU16BE(p + 4, kVersion);
    auto put = [p](int offset, const QByteArray& text, int room) {
        const QByteArray kept = text.left(room);
        PutU16BE(p + offset, uint16_t(kept.size()));
        std::memcpy(p + offset + 2, kept.constData(), size_t(kept.size()));
    };
    put(kLoginOffset, bookmark.login, 32);
    put(kPasswordOffset, bookmark.password, 32);
    put(kAddressOffset, bookmark.address, kMaxAddress);
    p[kSecureOffset] = bookmark.secure ? 1 : 0;
    return image;
}

void UBookmarkFile::Write(const QString& path, const SMyBookmark& bookmark) {
    QByteArray image = Image(bookmark);
    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(info.absolutePath()) + "/.vbm-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) FailLastSystemError();
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        std::memset(image.data(), 0, size_t(image.size()));
        FailSystemError(error);
    };
    qsizetype written = 0;
    while (written < image.size()) {
        const ssize_t n = ::write(fd, image.constData() + written, size_t(image.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        written += n;
    }
    std::memset(image.data(), 0, size_t(image.size()));
    // Readable by the user only, like the keyring entry it goes with.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        FailSystemError(error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        FailSystemError(error);
    }
}

bool UBookmarkFile::Read(const QString& path, SMyBookmark& out) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailLastSystemError();
    QByteArray image(kSize, '\0');
    qsizetype got = 0;
    while (got < kSize) {
        const ssize_t n = ::read(fd, image.data() + got, size_t(kSize - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            FailLastSystemError();
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    image.truncate(got);
    return Parse(image, out);
}

bool UBookmarkFile::IsBookmarkName(const QString& path) {
    return path.endsWith(QStringLiteral(".vbm"), Qt::CaseInsensitive);
}

// --- the application's operations for documents and URLs ------------------------------------------------

bool CMyApplication::ReadServerFile(const QString& file, QByteArray& address, QByteArray& login,
                                    QByteArray& password, bool& secure) {
    SMyBookmark bookmark;
    const bool read = UBookmarkFile::Read(file, bookmark);
    address = bookmark.address;
    login = bookmark.login;
    password = bookmark.password;
    secure = bookmark.secure;
    return read;
}

void CMyApplication::OpenDocument(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    // Local files carry no type codes here; the ".vbm" ending stands for a bookmark of this program.
    if (!UBookmarkFile::IsBookmarkName(file)) {
        fFrontEnd.AskMessageBox(kNotOurDocumentBox, {name});
        return;
    }
    SMyBookmark bookmark;
    Servers().ReadBookmark(file, bookmark);
    DoConnect(bookmark.address, QStringToMac(name), bookmark.login, bookmark.password, false, true,
              bookmark.secure);
    WipeSecret(bookmark.password);
}

void CMyApplication::DoGoVantrelURL(const void* data, unsigned long size) {
    const QByteArray url(static_cast<const char*>(data), qsizetype(size));
    if (url.size() <= 8 || !url.left(8).toLower().startsWith("vantrel:")) return;
    SURLTexts parts;
    if (!UTransport::SplitLoginPassURL(url, parts)) return;
    const QByteArray login = parts.login.left(32);
    const QByteArray password = parts.password.left(32);
    const QByteArray address = parts.address.left(255);
    fStartupPath = parts.path;

    if (IsConnected() && address == fConnectAddressText && login == fUserLogin) {
        ProcessStartupPath();
        return;
    }
    if (password == "!!!") {
        fFrontEnd.ShowConnectWindow(address, login, {}, false, true);
        return;
    }
    // A bookmark of the same server and login keeps its choice of the secured login.
    DoConnect(address, {}, login, password, true, true, Servers().BookmarkSecureFor(address, login));
}
