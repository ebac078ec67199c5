#pragma once
// The test server's file area: a local folder served as the tree of folders and files clients browse.
//
// Every request names a place with wire path data and Mac Roman names; this class turns them into local
// paths and refuses anything that could leave the served folder: names with "/", ".", "..", a leading dot,
// control characters or empty levels, and symbolic links whose target lies outside. Aliases are symbolic
// links inside the folder. Comments live in a side file outside the served tree. Folders whose name holds
// "drop box" keep their contents from users without "Can View Drop Boxes".
//
// The flattened-file layouts (file header, fork headers, information fork, resume record) are written
// and read here on the server's own terms, independently of the client's code.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <sys/stat.h>

// A refusal with the text the client shows as the server's message.
struct FileRefusal {
    QByteArray text;
};

class FileArea {
public:
    // `commentsFile` empty: a hidden file beside the served folder (".NAME.comments" in its parent).
    explicit FileArea(const QString& root, const QString& commentsFile = {});

    // False (with a reason) when the root is not a readable folder.
    bool Valid() const { return !mRoot.isEmpty(); }
    QString Problem() const { return mProblem; }
    QByteArray Root() const { return mRoot; }
    QString CommentsFile() const { return mCommentsFile; }

    // A folder of the area, resolved and checked.
    struct Folder {
        QByteArray local;          // canonical local path
        QByteArray relative;       // below the root, "" for the root itself
        bool dropBox = false;      // it or a folder above it is a drop box
        bool uploadFolder = false; // it or a folder above it is an upload folder or a drop box
    };
    // An item inside a folder (it may not exist yet).
    struct Item {
        Folder folder;
        QByteArray wireName;
        QByteArray localName;
        QByteArray local;    // folder.local + "/" + localName
        QByteArray relative; // below the root
        bool exists = false;
        bool isLink = false;   // an alias
        bool isFolder = false; // a folder, or an alias of one
        struct stat target {}; // of the item, or of an alias's target
    };
    struct Entry {
        QByteArray name; // wire name
        QByteArray type, creator;
        uint32_t size = 0; // bytes of a file, items of a folder
    };

    // Path data to a folder; `viewDropBoxes` lets a user into drop boxes. Throws FileRefusal.
    Folder ResolveFolder(const QByteArray& pathData, bool viewDropBoxes) const;
    Item ResolveItem(const QByteArray& pathData, const QByteArray& wireName, bool viewDropBoxes) const;

    std::vector<Entry> List(const Folder& folder, bool viewDropBoxes) const;
    // Bytes of one Field_FileNameWithInfo.
    static QByteArray EntryRecord(const Entry& e);

    // The operations; each throws FileRefusal with the text for the user.
    void Delete(const Item& item);
    void NewFolder(const Item& item);
    void Rename(const Item& item, const QByteArray& newWireName);
    void Move(const Item& item, const Folder& destination);
    void MakeAlias(const Item& item, const Folder& destination);

    QByteArray Comment(const Item& item) const;
    void SetComment(const Item& item, const QByteArray& comment); // empty or one zero byte clears

    // A file's local name checked and converted; throws FileRefusal for a name that cannot be served.
    static QByteArray LocalName(const QByteArray& wireName);
    static QByteArray WireName(const QByteArray& localName);
    // Type and creator codes from the file name's extension.
    static void TypeAndCreator(const QByteArray& name, QByteArray& type, QByteArray& creator);
    static bool NameHas(const QByteArray& name, const char* what); // without regard to case

    // The items below a folder for a folder download: depth first, a folder before its contents, each
    // with its path below the folder. Links to folders are not followed (no loops), drop boxes stay
    // closed without `viewDropBoxes`, and files a transfer cannot carry are left out.
    struct WalkItem {
        std::vector<QByteArray> levels; // wire names from below the folder down to the item
        QByteArray pathData;            // the same levels as wire path data
        QByteArray local;               // canonical
        bool folder = false;
        uint64_t size = 0;
        QByteArray type, creator, comment;
    };
    std::vector<WalkItem> Walk(const Item& folder, bool viewDropBoxes) const;
    // Where an item of a folder upload goes below `base` (a folder of the area): the folders above it
    // must exist already; a folder item is created when missing. Throws FileRefusal for a path that
    // is malformed, uses a name that cannot be served or leads out.
    QByteArray UploadTarget(const QByteArray& base, const QByteArray& pathData, bool folder) const;
    // The level names of wire path data (none for the root); throws FileRefusal when malformed.
    static std::vector<QByteArray> ParsePath(const QByteArray& pathData);
    static QByteArray MakePath(const std::vector<QByteArray>& levels);

    // Opens an existing file of the area for reading, refusing links that lead out. -1 when it cannot.
    int OpenForReading(const Item& item) const;
    // Date stamp of the wire: year, milliseconds, seconds since the start of that year (local time).
    static QByteArray DateStamp(int64_t secondsSinceEpoch);

private:
    bool Inside(const QByteArray& canonical) const;
    QByteArray Canonical(const QByteArray& path) const; // empty when it cannot be resolved
    QByteArray FindLocal(const QByteArray& folder, const QByteArray& wireName) const;
    void LoadComments();
    void SaveComments() const;
    void MoveComments(const QByteArray& from, const QByteArray& to);
    void DropComments(const QByteArray& relative);
    Item Recheck(const Item& item) const;
    // A folder or a regular file, or a link to one inside the area; `real` is where it leads.
    bool Servable(const QByteArray& path, struct stat& st, QByteArray& real) const;
    void WalkInto(const QByteArray& local, std::vector<QByteArray>& levels, bool viewDropBoxes,
                  std::vector<WalkItem>& out) const;

    QByteArray mRoot; // canonical
    QString mProblem;
    QString mCommentsFile;
    std::map<QByteArray, QByteArray> mComments; // relative local path -> comment
};

// The flattened file as this server writes it for a download, and the resume records of both directions.
namespace FlatFormat {

constexpr int kFileHeaderSize = 24;
constexpr int kForkHeaderSize = 16;

QByteArray FileHeader(uint16_t forks);
QByteArray ForkHeader(const char* type, uint32_t size);
QByteArray InfoFork(const QByteArray& type, const QByteArray& creator, const QByteArray& name,
                    const QByteArray& comment);
// The record saying how much of the data fork is already there.
QByteArray ResumeRecord(uint32_t dataSize);
// The data fork's size in a record, or nothing when it is malformed or has no "DATA" entry.
std::optional<uint32_t> ResumeDataSize(const QByteArray& record);

// Reads a flattened file in any split and writes its data fork at `base` onward through `write`.
class Reader {
public:
    // write(offset, bytes, size) returns false on a failed write.
    using Writer = bool (*)(void* context, uint64_t offset, const char* bytes, size_t size);
    Reader(uint64_t base, Writer writer, void* context) : mBase(base), mWrite(writer), mContext(context) {}
    // Consumes all of the bytes; false with a reason on bad data or a failed write.
    bool Feed(const char* bytes, size_t size, QByteArray& error);
    uint64_t DataWritten() const { return mDataDone; }
    // Whether what was fed ends a whole flattened file: its header and every fork it began.
    bool Complete() const { return mStage == Stage::ForkHeader && mHeader.isEmpty(); }

private:
    enum class Stage { FileHeader, ForkHeader, ForkBytes };
    Stage mStage = Stage::FileHeader;
    QByteArray mHeader;
    QByteArray mForkType;
    uint32_t mForkLeft = 0;
    uint64_t mBase;
    uint64_t mDataDone = 0;
    Writer mWrite;
    void* mContext;
};

} // namespace FlatFormat
