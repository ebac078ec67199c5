// The item exchange of folder transfers on arbitrary bytes: item headers as a server sends them (their
// paths placed below a scratch target folder exactly as a download places them, folders made and files
// created), and the answers a server gives to an announced file. Nothing may ever appear outside the
// target folder, a name taken as unused in a folder the download made is really free, and an answer
// never takes more bytes than it was given.

#include "base/SError.h"
#include "files/FolderTransfers.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Scratch() {
    static const QByteArray path = [] {
        const QByteArray base =
            QDir::temp().filePath(QStringLiteral("fuzz_folder_items_%1").arg(::getpid())).toUtf8();
        ::mkdir(base.constData(), 0700);
        ::mkdir((base + "/target").constData(), 0700);
        ::mkdir((base + "/outside").constData(), 0700);
        // A link planted in the target: whatever the items name, it is never entered.
        ::symlink((base + "/outside").constData(), (base + "/target/planted").constData());
        return base;
    }();
    return path;
}

// Empties `path` (files and folders, links removed, not followed), keeping the folder itself.
void Empty(const QByteArray& path, const QByteArray& keep = {}) {
    DIR* dir = ::opendir(path.constData());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || name == keep) continue;
        const QByteArray full = path + '/' + name;
        struct stat st {};
        if (::lstat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Empty(full);
            ::rmdir(full.constData());
        } else {
            ::unlink(full.constData());
        }
    }
    ::closedir(dir);
}

bool IsEmpty(const QByteArray& path) {
    DIR* dir = ::opendir(path.constData());
    if (!dir) return false;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        n += QByteArray(e->d_name) != "." && QByteArray(e->d_name) != "..";
    ::closedir(dir);
    return n == 0;
}

bool Exists(int folder, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void PlaceItems(const QByteArray& stream) {
    const QByteArray base = Scratch();
    const int top = ::open((base + "/target").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) std::abort();
    {
        CMyItemPlacer placer(top);
        qsizetype pos = 0;
        for (int items = 0; items < 64 && pos + 2 <= stream.size(); ++items) {
            const int length = (uint8_t(stream[pos]) << 8) | uint8_t(stream[pos + 1]);
            pos += 2;
            const QByteArray body = stream.mid(pos, length);
            pos += length;
            bool folder = false;
            QList<QByteArray> levels;
            if (!FolderWire::ReadItemHeader(body, folder, levels)) continue;
            if (levels.isEmpty()) std::abort();
            try {
                const QByteArray name = levels.takeLast();
                const int parent = placer.Parent(levels);
                const QByteArray local = CMyItemPlacer::LocalName(name, !folder);
                if (local.isEmpty() || local == "." || local == ".." || local.contains('/')) std::abort();
                if (folder) {
                    placer.MakeFolder(local);
                } else {
                    // As a download decides: a file or partial file there already is not made again,
                    // and a name the placer calls unused has neither.
                    const bool unused = placer.IsUnused(local);
                    const bool there = Exists(parent, local) || Exists(parent, local + ".vpf");
                    if (unused && there) std::abort();
                    if (!there) {
                        const int fd = ::openat(parent, (local + ".vpf").constData(),
                                                O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
                        if (fd >= 0) {
                            ::close(fd);
                            RenameNoReplaceAt(parent, local + ".vpf", local);
                        }
                    }
                }
            } catch (const SError&) {
                // A link or a file on the way: refused, which is what must happen.
            }
        }
    }
    ::close(top);
    if (!IsEmpty(base + "/outside")) std::abort();
    Empty(base + "/target", "planted");
}

void ReadAnswers(const QByteArray& stream) {
    QByteArray in = stream;
    while (!in.isEmpty()) {
        uint16_t action = 0;
        QByteArray record;
        const int taken = FolderWire::ReadFileAction(in, action, record);
        if (taken <= 0) return;
        if (taken > in.size() || (action == FolderWire::kActionResume && record.size() != taken - 4))
            std::abort();
        in.remove(0, taken);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    PlaceItems(stream);
    ReadAnswers(stream);
    return 0;
}
