/*
 * Maps the folders and names a client sends onto one served folder and lists, changes and opens
 * what is there, throwing FileRefusal with a readable text when a request cannot be met. The
 * constructor fixes mRoot as a canonical path; ResolveFolder and ResolveItem then turn wire paths
 * into the Folder and Item values that the operations work on. Symbolic links serve as aliases and
 * are followed only to targets inside mRoot. Comments are held in mComments by path relative to
 * the root and saved to a side file outside it. FlatFormat builds and reads the flattened form in
 * which files travel.
 */
#include "peer/FileArea.h"

#include "base/MacRoman.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace {

// Counted in bytes of UTF-8, not in letters.
constexpr int kMaxLocalName = 255;

// Numbers travel with the high byte first: 0x0102 becomes the bytes 01 02.
QByteArray U16(uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}

QByteArray U32(uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// The casts through uint8_t keep bytes from 0x80 up from being sign-extended: 80 01 reads as
// 0x8001. The length is not checked here, so callers must have made sure of the bytes.
uint16_t ReadU16(const char* p) {
    return uint16_t(uint16_t(uint8_t(p[0])) << 8 | uint8_t(p[1]));
}

uint32_t ReadU32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 |
           uint32_t(uint8_t(p[3]));
}

// Leaves by exception, so code after a failed check is not reached and no caller has to test a
// result.
[[noreturn]] void Refuse(const QByteArray& text) {
    throw FileRefusal{text};
}

QByteArray SystemText(int error) {
    return QByteArray(std::strerror(error)) + ".";
}

// One text for an absent item, a link that leads out and a pipe or device, so the client cannot
// tell them apart.
QByteArray NotFound() {
    return "The file or folder was not found.";
}

// The level names of wire path data; an absent path is the root.
std::vector<QByteArray> Levels(const QByteArray& data) {
    // The data is a 16-bit count, then for each level two skipped bytes, a length byte and the
    // name: 00 01 00 00 04 followed by "Docs" gives one level. Names are not judged here;
    // LocalName does that.
    std::vector<QByteArray> levels;
    if (data.isEmpty()) return levels;
    if (data.size() < 2) Refuse("The folder path is malformed.");
    const int count = ReadU16(data.constData());
    qsizetype pos = 2;
    for (int i = 0; i < count; ++i) {
        // First the three bytes before a name, then the name itself are checked against what is
        // left, so a count or length too large for the data is refused rather than read past the
        // end.
        if (data.size() - pos < 3) Refuse("The folder path is malformed.");
        const int length = uint8_t(data[pos + 2]);
        if (data.size() - pos - 3 < length) Refuse("The folder path is malformed.");
        levels.push_back(data.mid(pos + 3, length));
        pos += 3 + length;
    }
    return levels;
}

// Extensions are upper case and separated by single spaces. Type and creator must be exactly four
// characters, padded with spaces where needed, because records place them in fixed fields.
struct TypeRow {
    const char* extensions;
    const char* type;
    const char* creator;
};

// Extensions of one to three letters and the codes a file of that kind travels with.
constexpr TypeRow kTypeTable[] = {
    {"3DM QD3", "3DMF", "TVOD"}, {"AIF", "AIFF", "TVOD"},           {"AU SND ULW", "ULAW", "TVOD"},
    {"AVI", "VfW ", "TVOD"},     {"BMP DIB", "BMP ", "GKON"},       {"C CP CPP H HPP", "TEXT", "CWIE"},
    {"DAT", "BINA", "hDmp"},     {"DIF DV", "dvc!", "TVOD"},        {"DOC", "W6BN", "MSWD"},
    {"EXE", "DEXE", "CWIE"},     {"FLC FLI", "FLI ", "TVOD"},       {"FPX", "FPix", "TVOD"},
    {"GIF", "GIFf", "GKON"},     {"JPG", "JPEG", "GKON"},           {"KAR MID SMF", "MiDi", "TVOD"},
    {"MAC PNT", "PNTG", "TVOD"}, {"MOV QT", "MooV", "TVOD"},        {"MP2 MPA MPG", "MPEG", "TVOD"},
    {"MP3", "MP3 ", "MAmp"},     {"PCT", "PICT", "GKON"},           {"PNG", "PNGf", "TVOD"},
    {"PSD", "8BPS", "TVOD"},     {"RA RAE RAM RM", "RAE ", "REAL"}, {"SD2", "Sd2f", "TVOD"},
    {"SGI", "SGI ", "TVOD"},     {"SIT", "SITD", "SIT!"},           {"SWF", "SWFL", "SWF2"},
    {"TGA", "TPIC", "TVOD"},     {"TIF", "TIFF", "GKON"},           {"TXT", "TEXT", "ttxt"},
    {"WAV", "WAVE", "TVOD"},     {"ZIP", "ZIP ", "ZIP "},           {"VBM", "VTbm", "VTLC"},
    {"VNZ", "VTNZ", "VTLC"},     {"VPF", "VTft", "VTLC"},
};

QByteArray Join(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Called by nftw for each item. Folders arrive as FTW_DP after their contents and are empty by
// then; a link is unlinked itself. A result other than 0 stops the walk and becomes nftw's own
// result.
int RemoveOne(const char* path, const struct stat*, int kind, struct FTW*) {
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

} // namespace

// Does not throw: a failure is told in mProblem and leaves mRoot empty, and with an empty mRoot
// nothing counts as inside.
FileArea::FileArea(const QString& root, const QString& commentsFile) {
    const QByteArray canonical = Canonical(QFile::encodeName(root));
    struct stat st {};
    if (canonical.isEmpty() || stat(canonical.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        mProblem = QStringLiteral("%1 is not a folder").arg(root);
        return;
    }
    // Inside would look for the prefix "//" here and match no item, and no place would be left
    // outside for the comments file.
    if (canonical == "/") {
        mProblem = QStringLiteral("the whole file system cannot be served");
        return;
    }
    mRoot = canonical;
    if (commentsFile.isEmpty()) {
        const qsizetype slash = mRoot.lastIndexOf('/');
        // The default lies beside the root: /srv/files gets /srv/.files.comments.
        mCommentsFile = QFile::decodeName(mRoot.left(slash + 1) + '.' + mRoot.mid(slash + 1) + ".comments");
    } else {
        mCommentsFile = QFileInfo(commentsFile).absoluteFilePath();
    }
    // The side file must never be part of what is served.
    const QByteArray parent = Canonical(QFile::encodeName(QFileInfo(mCommentsFile).absolutePath()));
    if (parent.isEmpty() || Inside(parent)) {
        mProblem = QStringLiteral("the comments file must lie outside the served folder");
        // Inside needed mRoot for the test above; clearing it now closes the area again.
        mRoot.clear();
        return;
    }
    LoadComments();
}

// Resolves links, "." and ".."; the result is empty when some part of the path does not exist.
// With a null second argument realpath allocates the buffer, hence the free.
QByteArray FileArea::Canonical(const QByteArray& path) const {
    char* resolved = realpath(path.constData(), nullptr);
    if (!resolved) return {};
    QByteArray out(resolved);
    std::free(resolved);
    return out;
}

// Takes a canonical path, as the comparison is plain text and would be fooled by ".." or a link.
// The added slash keeps /srv/files2 out of /srv/files.
bool FileArea::Inside(const QByteArray& canonical) const {
    return !mRoot.isEmpty() && (canonical == mRoot || canonical.startsWith(mRoot + '/'));
}

// Ignores the case of ASCII letters. Some callers pass a whole relative path, so that a match in
// one of the folders above counts as well.
bool FileArea::NameHas(const QByteArray& name, const char* what) {
    return name.toLower().contains(QByteArray(what).toLower());
}

// Each name from the client that becomes a local one passes through here. Refusing a leading dot
// also rules out "." and "..", and refusing the slash keeps a name to one level.
QByteArray FileArea::LocalName(const QByteArray& wireName) {
    if (wireName.isEmpty()) Refuse("A name cannot be empty.");
    if (wireName.startsWith('.')) Refuse("Names cannot start with a dot.");
    // Without the cast, Mac Roman letters from 0x80 up would be negative where char is signed and
    // be taken for control characters.
    for (const char c : wireName)
        if (uint8_t(c) < 0x20 || c == 0x7F || c == '/')
            Refuse("The name holds characters that are not allowed.");
    const QByteArray local = MacRoman::ToUnicode(wireName).toUtf8();
    // Measured after the conversion, since names can grow: 128 accented letters are 128 bytes on
    // the wire but 256 in UTF-8.
    if (local.size() > kMaxLocalName) Refuse("The name is too long.");
    return local;
}

// Cut to 255 bytes because the length travels in a single byte in path data. The way back is not
// exact for all names, which is why FindLocal also compares wire forms.
QByteArray FileArea::WireName(const QByteArray& localName) {
    return MacRoman::FromUnicode(QString::fromUtf8(localName)).left(255);
}

// Goes by the last extension alone: photo.jpg gives JPEG and GKON. A name without a dot, an
// extension over three letters such as html, or one not in the table keeps BINA and dosa.
void FileArea::TypeAndCreator(const QByteArray& name, QByteArray& type, QByteArray& creator) {
    type = "BINA";
    creator = "dosa";
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) return;
    const QByteArray extension = name.mid(dot + 1).toUpper();
    if (extension.isEmpty() || extension.size() > 3) return;
    // The table by extension, made once: a folder of many files asks for every one of them.
    static const QHash<QByteArray, const TypeRow*> byExtension = [] {
        // A row such as "AU SND ULW" gives three keys that point to the same row. The pointers
        // stay valid because kTypeTable lives as long as the program.
        QHash<QByteArray, const TypeRow*> table;
        for (const TypeRow& row : kTypeTable)
            for (const QByteArray& e : QByteArray(row.extensions).split(' '))
                if (!table.contains(e)) table.insert(e, &row);
        return table;
    }();
    if (const TypeRow* row = byExtension.value(extension)) {
        type = row->type;
        creator = row->creator;
    }
}

QByteArray FileArea::FindLocal(const QByteArray& folder, const QByteArray& wireName) const {
    const QByteArray direct = LocalName(wireName);
    struct stat st {};
    // lstat, so that a link is found under its own name even if it leads nowhere.
    if (lstat(Join(folder, direct).constData(), &st) == 0) return direct;
    // A local name without an exact Mac Roman form is found by the form the listing gave it.
    if (DIR* dir = opendir(folder.constData())) {
        QByteArray found;
        while (const dirent* e = readdir(dir)) {
            const QByteArray name(e->d_name);
            if (!name.startsWith('.') && WireName(name) == wireName) {
                found = name;
                break;
            }
        }
        closedir(dir);
        if (!found.isEmpty()) return found;
    }
    // Finding nothing is no error: a new item gets the checked name, and callers learn from the
    // disk that it does not exist.
    return direct;
}

// Goes down one level at a time and resolves each before the next, so an alias to a folder is
// followed but has to end inside the area at every step.
FileArea::Folder FileArea::ResolveFolder(const QByteArray& pathData, bool viewDropBoxes) const {
    Folder f;
    f.local = mRoot;
    for (const QByteArray& level : Levels(pathData)) {
        const QByteArray canonical = Canonical(Join(f.local, FindLocal(f.local, level)));
        struct stat st {};
        if (canonical.isEmpty() || !Inside(canonical) || stat(canonical.constData(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            Refuse("The folder was not found.");
        f.local = canonical;
    }
    // Skips the root and its slash: /srv/files/Docs becomes Docs. The root itself has an empty
    // relative path.
    f.relative = f.local == mRoot ? QByteArray() : f.local.mid(mRoot.size() + 1);
    // Judged on the real folders, so an alias cannot open a drop box.
    if (!f.relative.isEmpty())
        for (const QByteArray& name : f.relative.split('/')) {
            // Tested on each level, so a folder anywhere below a drop box counts as one too. A
            // drop box also counts as an upload folder.
            if (NameHas(name, "drop box")) f.dropBox = f.uploadFolder = true;
            if (NameHas(name, "upload")) f.uploadFolder = true;
        }
    if (f.dropBox && !viewDropBoxes) Refuse("You are not allowed to view drop boxes.");
    return f;
}

// The folder must exist, but the item need not: callers look at `exists`, which lets NewFolder use
// the same path.
FileArea::Item FileArea::ResolveItem(const QByteArray& pathData, const QByteArray& wireName,
                                     bool viewDropBoxes) const {
    Item item;
    item.folder = ResolveFolder(pathData, viewDropBoxes);
    item.wireName = wireName;
    item.localName = FindLocal(item.folder.local, wireName);
    item.local = Join(item.folder.local, item.localName);
    item.relative =
        item.folder.relative.isEmpty() ? item.localName : item.folder.relative + '/' + item.localName;
    return Recheck(item);
}

// Reads the state of the item from the disk again without resolving its names, so an Item kept for
// a while can be brought up to date. It returns a copy and leaves the original alone.
FileArea::Item FileArea::Recheck(const Item& original) const {
    Item item = original;
    struct stat st {};
    item.exists = lstat(item.local.constData(), &st) == 0;
    item.isLink = item.exists && S_ISLNK(st.st_mode);
    item.isFolder = false;
    item.target = st;
    if (item.isLink) {
        // A link that leads out of the area, or nowhere, is never followed.
        const QByteArray canonical = Canonical(item.local);
        if (canonical.isEmpty() || !Inside(canonical) || stat(canonical.constData(), &item.target) != 0)
            Refuse(NotFound());
    }
    if (item.exists) {
        if (!S_ISDIR(item.target.st_mode) && !S_ISREG(item.target.st_mode)) Refuse(NotFound());
        // Describes the target of a link, so a real folder is one with isFolder set and isLink not
        // set. Delete and Move depend on that difference.
        item.isFolder = S_ISDIR(item.target.st_mode);
    }
    return item;
}

// Applies the rules of Recheck but answers false instead of refusing, so one bad entry does not
// spoil a listing. `st` describes the target of a link, and `real` differs from `path` just for
// links. The folder part of `path` must already be canonical.
bool FileArea::Servable(const QByteArray& path, struct stat& st, QByteArray& real) const {
    if (lstat(path.constData(), &st) != 0) return false;
    real = path;
    if (S_ISLNK(st.st_mode)) {
        real = Canonical(path);
        if (real.isEmpty() || !Inside(real) || stat(real.constData(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

std::vector<FileArea::Entry> FileArea::List(const Folder& folder, bool viewDropBoxes) const {
    std::vector<Entry> entries;
    // Gives an empty listing here, whereas ResolveFolder refuses the same folder.
    if (folder.dropBox && !viewDropBoxes) return entries;
    DIR* dir = opendir(folder.local.constData());
    if (!dir) Refuse("The folder cannot be read: " + SystemText(errno));
    std::vector<QByteArray> names;
    while (const dirent* e = readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith('.')) names.push_back(name);
    }
    // Closed before the entries are looked at, since counting opens their folders in turn.
    closedir(dir);
    for (const QByteArray& name : names) {
        const QByteArray path = Join(folder.local, name);
        struct stat st {};
        QByteArray real;
        if (!Servable(path, st, real)) continue;
        const bool link = real != path;
        Entry e;
        e.name = WireName(name);
        if (S_ISDIR(st.st_mode)) {
            e.type = "fldr";
            e.creator = QByteArray(4, '\0');
            // Judged on the real folder, so an alias does not reveal a drop box.
            const bool hidden = !viewDropBoxes && NameHas(real.mid(mRoot.size()), "drop box");
            if (!hidden) {
                // Counted as the folder's own listing would show it.
                uint32_t count = 0;
                if (DIR* child = opendir(real.constData())) {
                    while (const dirent* c = readdir(child)) {
                        struct stat cs {};
                        QByteArray ignored;
                        if (c->d_name[0] != '.' && Servable(Join(real, c->d_name), cs, ignored)) ++count;
                    }
                    closedir(child);
                }
                e.size = count;
            }
        } else {
            TypeAndCreator(name, e.type, e.creator);
            // The field has 32 bits, so a file of 5 GiB is shown as 4294967295 bytes instead of a
            // wrapped small number.
            e.size = uint32_t(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
        }
        if (link) {
            // The kind of the target moves to the creator field: an alias to a folder has type
            // alis and creator fldr. The type must be copied before it is replaced.
            e.creator = e.type;
            e.type = "alis";
        }
        entries.push_back(e);
    }
    // Orders by bytes, not by alphabet, so capitals come before small letters.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Twenty fixed bytes and then the name, so "Docs" takes 24. A type or creator shorter than four
// bytes would shift all the fields after it.
QByteArray FileArea::EntryRecord(const Entry& e) {
    return e.type.left(4) + e.creator.left(4) + U32(e.size) + U32(0) + U16(0) + U16(uint16_t(e.name.size())) +
           e.name;
}

void FileArea::Delete(const Item& item) {
    if (!item.exists) Refuse(NotFound());
    int result = 0;
    // An alias is unlinked by itself and its target stays. FTW_DEPTH brings contents before their
    // folder, and FTW_PHYS keeps the walk from following links out of it.
    if (item.isFolder && !item.isLink)
        result = nftw(item.local.constData(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    else
        result = unlink(item.local.constData());
    if (result != 0) Refuse("The item could not be deleted: " + SystemText(errno));
    // Reached only when the whole deletion succeeded; after a failure halfway the comments are
    // kept.
    DropComments(item.relative);
}

void FileArea::NewFolder(const Item& item) {
    if (item.exists) Refuse("An item with that name already exists.");
    // The check above rests on what was seen when the item was resolved. If something has taken
    // the name since, mkdir fails by itself.
    if (mkdir(item.local.constData(), 0755) != 0)
        Refuse("The folder could not be created: " + SystemText(errno));
}

void FileArea::Rename(const Item& item, const QByteArray& newWireName) {
    if (!item.exists) Refuse(NotFound());
    const QByteArray newLocal = LocalName(newWireName);
    // Has to come before the rename, which would find the item's own name taken and refuse.
    if (newLocal == item.localName) return;
    const QByteArray target = Join(item.folder.local, newLocal);
    // RENAME_NOREPLACE makes the check and the rename a single step, while a plain rename would
    // replace a file that had just appeared under the new name.
    if (renameat2(AT_FDCWD, item.local.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
        Refuse(errno == EEXIST ? QByteArray("An item with that name already exists.")
                               : "The item could not be renamed: " + SystemText(errno));
    MoveComments(item.relative,
                 item.folder.relative.isEmpty() ? newLocal : item.folder.relative + '/' + newLocal);
}

void FileArea::Move(const Item& item, const Folder& destination) {
    if (!item.exists) Refuse(NotFound());
    if (destination.local == item.folder.local) return;
    // The slash lets a folder A move into its neighbour AB but not into A or A/B. An alias is
    // exempt because only the link moves.
    if (item.isFolder && !item.isLink &&
        (destination.local == item.local || destination.local.startsWith(item.local + '/')))
        Refuse("A folder cannot be moved into itself.");
    const QByteArray target = Join(destination.local, item.localName);
    // A destination on another file system fails here too, as a rename cannot cross over; nothing
    // is copied instead.
    if (renameat2(AT_FDCWD, item.local.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
        Refuse(errno == EEXIST ? QByteArray("An item with that name already exists there.")
                               : "The item could not be moved: " + SystemText(errno));
    MoveComments(item.relative, destination.relative.isEmpty() ? item.localName
                                                               : destination.relative + '/' + item.localName);
}

void FileArea::MakeAlias(const Item& item, const Folder& destination) {
    if (!item.exists) Refuse(NotFound());
    // The link holds the real target, so an alias of an alias leads to the item itself.
    const QByteArray target = Canonical(item.local);
    if (target.isEmpty() || !Inside(target)) Refuse(NotFound());
    // The alias takes the item's own name, so making one in the same folder is refused as already
    // existing. It stores an absolute path, so it does not follow the item when that is renamed or
    // moved.
    const QByteArray link = Join(destination.local, item.localName);
    if (symlink(target.constData(), link.constData()) != 0)
        Refuse(errno == EEXIST ? QByteArray("An item with that name already exists there.")
                               : "The alias could not be made: " + SystemText(errno));
}

QByteArray FileArea::Comment(const Item& item) const {
    const auto it = mComments.find(item.relative);
    return it == mComments.end() ? QByteArray() : it->second;
}

void FileArea::SetComment(const Item& item, const QByteArray& comment) {
    if (!item.exists) Refuse(NotFound());
    // A single zero byte counts as empty, and both remove the entry instead of storing a blank
    // comment.
    if (comment.isEmpty() || comment == QByteArray(1, '\0'))
        mComments.erase(item.relative);
    else
        mComments[item.relative] = comment.left(255);
    SaveComments();
}

// Each line holds the path and the comment in hex with a space between: comment "hi" on "a" is 61
// 6869. Spaces and line ends in either thus cannot break the format. A missing file means no
// comments, and lines without exactly two parts are passed over.
void FileArea::LoadComments() {
    QFile file(mCommentsFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        if (parts.size() == 2) mComments[QByteArray::fromHex(parts[0])] = QByteArray::fromHex(parts[1]);
    }
}

void FileArea::SaveComments() const {
    QSaveFile file(mCommentsFile);
    if (!file.open(QIODevice::WriteOnly)) return;
    for (const auto& [path, comment] : mComments)
        file.write(path.toHex() + ' ' + comment.toHex() + '\n');
    // QSaveFile writes elsewhere and replaces the old file only now, so an interrupted save leaves
    // the previous comments in place.
    file.commit();
}

// Carries along the item's comment and those of everything below it: from A to B, the key A/x
// becomes B/x. Matching entries are gathered apart, and if there are none the file is not
// rewritten.
void FileArea::MoveComments(const QByteArray& from, const QByteArray& to) {
    std::map<QByteArray, QByteArray> moved;
    for (auto it = mComments.begin(); it != mComments.end();) {
        if (it->first == from || it->first.startsWith(from + '/')) {
            moved[to + it->first.mid(from.size())] = it->second;
            it = mComments.erase(it);
        } else {
            ++it;
        }
    }
    if (moved.empty()) return;
    mComments.merge(moved);
    SaveComments();
}

void FileArea::DropComments(const QByteArray& relative) {
    const size_t before = mComments.size();
    // The slash keeps the comments of Docs2 when Docs is deleted.
    std::erase_if(mComments,
                  [&](const auto& c) { return c.first == relative || c.first.startsWith(relative + '/'); });
    if (mComments.size() != before) SaveComments();
}

std::vector<QByteArray> FileArea::ParsePath(const QByteArray& pathData) {
    return Levels(pathData);
}

// The reverse of Levels, with the two zero bytes that it skips: "Docs" gives nine bytes. Names
// must not exceed 255 bytes, or the length byte would not match the text.
QByteArray FileArea::MakePath(const std::vector<QByteArray>& levels) {
    QByteArray p = U16(uint16_t(levels.size()));
    for (const QByteArray& name : levels)
        p += U16(0) + char(uint8_t(name.size())) + name.left(255);
    return p;
}

// Starts from the real folder, so an alias to a folder can be walked as well. The levels in the
// result begin below this folder and do not include its own name.
std::vector<FileArea::WalkItem> FileArea::Walk(const Item& folder, bool viewDropBoxes) const {
    std::vector<WalkItem> out;
    const QByteArray top = Canonical(folder.local);
    if (top.isEmpty() || !Inside(top)) Refuse(NotFound());
    if (!viewDropBoxes && NameHas(top.mid(mRoot.size()), "drop box"))
        Refuse("You are not allowed to view drop boxes.");
    std::vector<QByteArray> levels;
    WalkInto(top, levels, viewDropBoxes, out);
    return out;
}

// Adds each folder before its contents. `levels` serves as a stack shared by the recursion, and
// `out` is shared too, so kMaxItems limits the whole walk and not one folder.
void FileArea::WalkInto(const QByteArray& local, std::vector<QByteArray>& levels, bool viewDropBoxes,
                        std::vector<WalkItem>& out) const {
    constexpr size_t kMaxItems = 100000;
    constexpr qsizetype kMaxPath = 1024;
    DIR* dir = opendir(local.constData());
    // An unreadable folder stays in the result but brings no contents; the rest of the walk goes
    // on.
    if (!dir) return;
    std::vector<QByteArray> names;
    while (const dirent* e = readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith('.')) names.push_back(name);
    }
    // The order readdir gives is arbitrary; sorting makes it repeatable.
    std::sort(names.begin(), names.end());
    // Entries are looked at through the folder's own descriptor, not by their whole path again.
    const int folderFd = dirfd(dir);
    // Closes the folder on the early return as well. It stays open while its subfolders are
    // walked, because folderFd is still needed for the names that follow.
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    for (const QByteArray& name : names) {
        if (out.size() >= kMaxItems) return;
        const QByteArray path = Join(local, name);
        struct stat st {};
        if (fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        QByteArray real = path;
        if (S_ISLNK(st.st_mode)) {
            real = Canonical(path);
            // Links to files are taken, links to folders are not: one pointing to a folder above
            // would send the walk round in circles.
            if (real.isEmpty() || !Inside(real) || stat(real.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // Every `continue` lies above this line, so each push is matched by the pop at the end of
        // the round.
        levels.push_back(WireName(name));
        WalkItem item;
        item.levels = levels;
        item.pathData = MakePath(levels);
        item.local = real;
        item.folder = S_ISDIR(st.st_mode);
        item.size = uint64_t(st.st_size);
        // Taken from the real path, so a linked file brings the comment of its target.
        const QByteArray relative = real.mid(mRoot.size() + 1);
        if (const auto c = mComments.find(relative); c != mComments.end()) item.comment = c->second;
        if (item.folder) {
            item.type = "fldr";
            item.creator = QByteArray(4, '\0');
        } else {
            TypeAndCreator(name, item.type, item.creator);
        }
        // Leaving out a folder leaves out its contents too. Each level costs three bytes plus its
        // name, so kMaxPath also bounds how deep the recursion goes.
        if (item.pathData.size() <= kMaxPath && (item.folder || item.size <= 0xFFFF0000u)) {
            // Worked out before the item is moved away. A drop box the client may not view is
            // listed but not entered.
            const bool into = item.folder && (viewDropBoxes || !NameHas(relative, "drop box"));
            out.push_back(std::move(item));
            if (into) WalkInto(real, levels, viewDropBoxes, out);
        }
        levels.pop_back();
    }
}

// For a file, the folders above it must exist, and the path is returned without touching the file.
// For a folder, just the last level is created if missing, so A has to be sent before A/B.
QByteArray FileArea::UploadTarget(const QByteArray& base, const QByteArray& pathData, bool folder) const {
    const std::vector<QByteArray> levels = Levels(pathData);
    if (levels.empty()) Refuse("The item path is empty.");
    QByteArray current = base;
    for (size_t i = 0; i < levels.size(); ++i) {
        const QByteArray next = Join(current, LocalName(levels[i]));
        const bool last = i + 1 == levels.size();
        if (last && !folder) return next;
        struct stat st {};
        if (last && lstat(next.constData(), &st) != 0 && mkdir(next.constData(), 0755) != 0)
            Refuse("The folder could not be created: " + SystemText(errno));
        // Only real folders of the area take uploads: a link planted on the way is not followed.
        if (lstat(next.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) Refuse("The folder was not found.");
        current = Canonical(next);
        if (current.isEmpty() || !Inside(current)) Refuse("The folder was not found.");
    }
    return current;
}

// Returns a descriptor that the caller has to close, or -1 on failure; it does not throw.
int FileArea::OpenForReading(const Item& item) const {
    const QByteArray canonical = Canonical(item.local);
    if (canonical.isEmpty() || !Inside(canonical)) return -1;
    // Non-blocking: a pipe slipped in under the name must not stall the server.
    const int fd = open(canonical.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // Checks the file actually opened, not whatever the name may lead to by now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the year, a zero and the seconds since that year began in local time: ten seconds into 2
// January 2001 is 2001, 0, 86410.
QByteArray FileArea::DateStamp(int64_t secondsSinceEpoch) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    const int year = when.date().year();
    const QDateTime start(QDate(year, 1, 1), QTime(0, 0));
    return U16(uint16_t(year)) + U16(0) + U32(uint32_t(std::max<qint64>(0, start.secsTo(when))));
}

// --- flattened files -------------------------------------------------------------------------------

namespace FlatFormat {

// Twenty-four bytes. Reader checks the mark and the version but does not use the number of forks.
QByteArray FileHeader(uint16_t forks) {
    return QByteArray("FILP") + U16(1) + QByteArray(16, '\0') + U16(forks);
}

// Sixteen bytes, with the compression at offset 4 and the size at 12, where Reader looks for them.
// `type` must point to at least four characters.
QByteArray ForkHeader(const char* type, uint32_t size) {
    return QByteArray(type, 4) + U32(0) + U32(0) + U32(size);
}

// The name starts at offset 72, so "a.txt" without a comment makes 79 bytes. Both lengths are
// taken after the cut so that they match the text.
QByteArray InfoFork(const QByteArray& type, const QByteArray& creator, const QByteArray& name,
                    const QByteArray& comment) {
    const QByteArray n = name.left(255), c = comment.left(255);
    return QByteArray("AMAC") + type.left(4) + creator.left(4) + QByteArray(58, '\0') +
           U16(uint16_t(n.size())) + n + U16(uint16_t(c.size())) + c;
}

// A head of 42 bytes with the entry count at offset 40, then one entry of 16 bytes: 58 in all.
QByteArray ResumeRecord(uint32_t dataSize) {
    return QByteArray("RFLT") + U16(1) + QByteArray(34, '\0') + U16(1) + QByteArray("DATA") + U32(dataSize) +
           QByteArray(8, '\0');
}

// An empty result means no usable record or no DATA entry, which differs from a data size of 0.
std::optional<uint32_t> ResumeDataSize(const QByteArray& record) {
    if (record.size() < 42 || !record.startsWith("RFLT") || ReadU16(record.constData() + 4) != 1) return {};
    const int count = ReadU16(record.constData() + 40);
    // Stops at the last whole entry in the record, even if the count promises more.
    for (qsizetype i = 0, pos = 42; i < count && pos + 16 <= record.size(); ++i, pos += 16)
        if (record.mid(pos, 4) == "DATA") return ReadU32(record.constData() + pos + 4);
    return {};
}

// Takes the stream in pieces of whatever size: a header cut in two waits in mHeader, and mStage
// and mForkLeft carry the rest from call to call. True means that this piece was accepted, not
// that the file is complete.
bool Reader::Feed(const char* bytes, size_t size, QByteArray& error) {
    size_t pos = 0;
    while (pos < size) {
        if (mStage != Stage::ForkBytes) {
            const qsizetype want =
                (mStage == Stage::FileHeader ? kFileHeaderSize : kForkHeaderSize) - mHeader.size();
            const size_t take = std::min(size_t(want), size - pos);
            mHeader.append(bytes + pos, qsizetype(take));
            pos += take;
            if (take < size_t(want)) break;
            if (mStage == Stage::FileHeader) {
                if (!mHeader.startsWith("FILP")) {
                    error = "The upload is not a flattened file.";
                    return false;
                }
                if (ReadU16(mHeader.constData() + 4) != 1) {
                    error = "The flattened file has an unknown version.";
                    return false;
                }
                mStage = Stage::ForkHeader;
            } else {
                if (ReadU32(mHeader.constData() + 4) != 0) {
                    error = "The flattened file uses an unknown compression.";
                    return false;
                }
                mForkType = mHeader.left(4);
                mForkLeft = ReadU32(mHeader.constData() + 12);
                // An empty fork has no bytes to wait for, so the next header is expected at once.
                if (mForkLeft) mStage = Stage::ForkBytes;
            }
            // The next header is collected in the same buffer, and what is still wanted is worked
            // out from its length.
            mHeader.clear();
            continue;
        }
        // Stops at the end of the fork, since the bytes after it in the same piece belong to the
        // next header.
        const size_t take = std::min(size_t(mForkLeft), size - pos);
        // Bytes of other forks are counted off and dropped, which keeps the reader in step with
        // the stream.
        if (mForkType == "DATA") {
            // Positions count from mBase, where the data begins: from 0xFFFFFFF0, 15 more bytes
            // still fit and 16 do not.
            if (mBase + mDataDone + take > 0xFFFFFFFFu) {
                error = "The file is larger than a transfer can carry.";
                return false;
            }
            if (!mWrite(mContext, mBase + mDataDone, bytes + pos, take)) {
                error = "The file could not be written: " + SystemText(errno);
                return false;
            }
            mDataDone += take;
        }
        pos += take;
        mForkLeft -= uint32_t(take);
        if (!mForkLeft) mStage = Stage::ForkHeader;
    }
    return true;
}

} // namespace FlatFormat
