#pragma once
// Folder transfers: a whole tree travels on one transfer connection as a sequence of items. The side
// that has the data announces each item (an item header: u16 length L of the rest, u16 kind, bit 0 for a
// folder, then the item's path data below the transferred folder); the other side answers with an action
// (1 send the file, 2 resume it: u16 length and a resume record follow, 3 next item). A file item then
// comes as a u32 flattened size and the flattened file.
//
// Downloads write every item below the local target folder through descriptors opened under that
// folder's own descriptor, never following a link, with each level of the server's path made a legal
// local name: nothing is written outside the target folder, whatever the server names. Uploads walk the
// local tree (CMyDLFldr); a link is followed only when its target stays inside the uploaded folder and is
// not a folder on the walk's way down (the folder it is in or one above: a loop), and every link passed
// over is reported.
//
// Download stages: 0 queued, 1 send, 2 reply, 10 server queue, 3 connection, 4 header length, 5 item
// header, 6 flattened size, 7 file data. A resumed file item is checked against the whole file's size,
// which the folder's listing gives (asked for when the item is resumed; its data waits for the answer a
// while): a partial file longer than the file, or data that does not end exactly at its size, is not
// trusted (set aside, the download starts over once). Upload stages: 0 queued, 1 send, 2 reply, 3 connection,
// 4 await an action, 5 the action (and resume record) for an announced file, 6 send the file.

#include "client/CMyTask.h"
#include "files/TransferTasks.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct TTransportObj;
class CMyTimer;

namespace FolderErr {
constexpr int16_t BadItem = 320;      // an item header or path the format cannot hold
constexpr int16_t BadItemCount = 321; // an item count the format cannot hold
constexpr int16_t BadAction = 322;    // an action code that has no meaning where it came
constexpr int16_t NotAFolder = 323;   // a local name on an item's way is not a real folder
constexpr int16_t TooManyItems = 324; // a local tree with more items than a transfer can announce
void RegisterErrorTexts();
} // namespace FolderErr

namespace FolderWire {
constexpr uint16_t kActionSend = 1;
constexpr uint16_t kActionResume = 2;
constexpr uint16_t kActionNext = 3;
// Item counts travel as signed 32-bit integers.
constexpr int64_t kMaxItems = 0x7FFFFFFF;
// The upload walk's path buffer; an item whose path leaves less than this room is skipped.
constexpr int kPathBuffer = 1024;
constexpr int kMinPathRoom = 6;
// A local tree is refused past this many items (links to folders can multiply what is walked).
constexpr uint64_t kMaxWalkItems = 4000000;

// The body of an item header (kind and path data, after the length word): whether it is a folder and its
// path's levels. False when the format cannot hold it (no level, levels running past the end, bytes
// after the last level).
bool ReadItemHeader(const QByteArray& body, bool& folder, QList<QByteArray>& levels);
// The receiving side's answer for an announced file at the front of `in`: its code and, for a resume, the
// record. Returns the bytes it takes, 0 when more must arrive first, -1 when it cannot be an answer.
int ReadFileAction(const QByteArray& in, uint16_t& action, QByteArray& record);
} // namespace FolderWire

// Finds the local folders of downloaded items below the target folder's own descriptor: each level of a
// server path becomes a legal local name and is created when missing, and only real folders are entered
// (a link or a file on the way is an error), so nothing outside the target folder is ever reached.
class CMyItemPlacer {
public:
    // `topCreated`: the target folder was made by this download, so nothing was in it.
    explicit CMyItemPlacer(int topFd, bool topCreated = false) : fTop(topFd) {
        if (topCreated) fMade[QByteArray()];
    }
    ~CMyItemPlacer();
    CMyItemPlacer(const CMyItemPlacer&) = delete;
    CMyItemPlacer& operator=(const CMyItemPlacer&) = delete;

    // The descriptor of the folder holding an item whose path has `levels` above it (owned here, valid
    // until the next call); the last item's folder is reused.
    int Parent(const QList<QByteArray>& levels);
    // Whether Parent(levels) would give the folder it gave last, without opening anything.
    bool IsCurrent(const QList<QByteArray>& levels) const { return fParent >= 0 && levels == fLevels; }
    // Creates (or finds) the folder `localName` in the folder Parent gave last.
    void MakeFolder(const QByteArray& localName);
    // Whether nothing can be in the way of the file `localName` (nor of its partial file) in the folder
    // Parent gave last: that folder was made by this download and no item of that name was placed in it
    // yet. Either way the name counts as placed from now on.
    bool IsUnused(const QByteArray& localName);
    // The item `localName` in the folder Parent gave last, as a path below the target folder to show.
    QString ShownPath(const QByteArray& localName) const;
    // A server name as the local name of a folder (reserve 0) or of a file (room for ".vpf").
    static QByteArray LocalName(const QByteArray& serverName, bool file);

private:
    int fTop;
    QList<QByteArray> fLevels;
    int fParent = -1;
    QByteArray fParentPath; // of fParent below the target folder, in local names
    // The folders this download made (by their local path below the target) and the names it placed in
    // each: the names themselves, and those that end in ".vpf" without that ending.
    struct SPlaced {
        QSet<QByteArray> names, partialStems;
    };
    std::map<QByteArray, SPlaced> fMade; // a map: fPlacedHere stays valid while folders are added
    SPlaced* fPlacedHere = nullptr;      // fParent's entry, when this download made it
};

class CMyDLFldr;

// One entry of a local folder in an upload: a file, a child folder, or nothing (an entry that vanished
// or a link that is not followed).
struct CMyDLItem {
    QByteArray name;                   // as sent (Mac Roman, at most 255 bytes)
    QString file;                      // the file to send (its real path)
    std::unique_ptr<CMyDLFldr> folder; // a child folder
    uint64_t size = 0;
    uint32_t flatSize = 0; // the flattened stream of the whole file
    bool isFolder = false;
    bool returned = false;
    bool IsEmpty() const { return !isFolder && file.isEmpty(); }
};

// A local folder of an upload walk, its entries in listing order, built recursively.
class CMyDLFldr {
public:
    // What a whole walk shares: the top folder's real path, what was passed over (one line each) and
    // the number of items so far.
    struct SWalk {
        QByteArray top;
        QStringList skipped;
        uint64_t items = 0;
    };
    // `path` is the folder's real path; `parent` null for the top; `includeAll` lists every entry
    // (hidden ones too).
    CMyDLFldr(const QByteArray& path, const QByteArray& name, CMyDLFldr* parent, bool includeAll,
              SWalk& walk);
    ~CMyDLFldr();

    // The top folder, the folders and the files of the tree.
    uint64_t GetTotalItems() const;
    // The bytes of all files, and of their flattened streams.
    uint64_t GetTotalSize() const;
    uint64_t GetTotalFlatSize() const;
    // The walk: depth first in listing order, a folder before its contents, this folder itself first.
    // The item's path is written backwards ending at `pos` (each level: u16 0, u8 length, name, from the
    // item up to this folder); `pos` moves to its start, `space` drops by what was written (-1 when it
    // does not fit), `levels` counts the levels. Null when the walk is over.
    const CMyDLItem* GetNextItem(char*& pos, int& space, uint16_t& levels, bool& isFolder);
    // Whether the tree holds this real file or folder path.
    bool HasItem(const QByteArray& realPath) const;
    const QByteArray& Path() const { return fPath; }

private:
    // Whether the folder (device, inode) is this one or one of its parents: a link there is a loop.
    bool OnWay(uint64_t device, uint64_t inode) const;
    static void Prepend(const QByteArray& name, char*& pos, int& space, uint16_t& levels);

    QByteArray fPath;
    CMyDLFldr* fParent;
    uint64_t fDevice = 0;
    uint64_t fInode = 0;
    CMyDLItem fSelf;
    std::vector<CMyDLItem> fItems;
    size_t fPosition = 0;
};

class CMyDownloadFldrTask : public CMyDownloadTask {
public:
    struct SParams {
        QByteArray path;     // the server folder holding the folder
        QByteArray name;     // the folder's name on the server
        QString localFolder; // the local target folder
        bool resume = false; // it exists already: each file in it is checked
        bool queued = false;
        bool createLocalFolder = true;
        bool* doneFlag = nullptr;
        bool* failedFlag = nullptr;
    };
    CMyDownloadFldrTask(CMyApplication& app, const SParams& params);
    ~CMyDownloadFldrTask() override;

    void Process() override;
    QByteArray GetShortDesc() override;

    uint32_t ItemCount() const { return fItemCount; }
    uint32_t ItemsHandled() const { return fItemsHandled; }
    const QString& LocalFolder() const { return fLocalPath; }

private:
    void ProcessStages() override;
    void ProcessFolderStages();
    void FillResult(SMyTransferResult& result) const override;
    uint32_t ItemsDone() const override { return fItemsHandled; }
    uint32_t ItemsTotal() const override { return fItemCount; }
    bool CanRewind() const override { return true; }
    void RewindStages() override;
    void Exchange();
    bool Fill();
    bool DecideItem();
    // `levels`: the folders above the item (server names); `name`: its server name; `local`: that name
    // made legal here.
    bool DecideItem(bool folder, const QList<QByteArray>& levels, const QByteArray& name,
                    const QByteArray& local);
    // The listing that gives a resumed item's size is in, or will not come: false while it is awaited.
    bool SettleSize();
    void SendItem();
    // The server's data does not fit a partial item: it is set aside, and the item starts over, once;
    // false when that was done for it already.
    bool StartOverUntrusted();
    void PassItem();
    bool ReceiveItemData();
    // The current file item is complete: it takes its name, and the download ends after the last item.
    void ItemDone(bool last);
    bool AnswerNextFirst();
    void Complete();
    void SendAction(uint16_t action, const QByteArray& more = {});
    void ShowStats();

    bool* fDoneFlag;
    bool* fFailedFlag;
    int fFolderFd = -1;
    std::unique_ptr<CMyItemPlacer> fPlacer;
    int fParentFd = -1; // the current item's folder (owned by the placer)
    std::unique_ptr<CMyLocalFile> fFile;
    QByteArray fPartialName; // of the current file item in its parent
    QByteArray fFinalName;
    QString fItemText; // the current item's local path below the target folder
    QByteArray fIn;    // received and not yet used
    uint32_t fItemCount = 0;
    uint32_t fItemsHandled = 0;
    uint16_t fHeaderLength = 0;
    uint32_t fItemFlatSize = 0;
    uint32_t fItemReceived = 0;
    bool fAwaitingAnswer = false; // an action went out and nothing came back yet
    // A finished file's "next", held back to go out with the answer for the item already here.
    bool fNextHeld = false;
    QByteArray fItemName;                // the current item's server name
    std::unique_ptr<CMyTimer> fSizeWait; // gives up on a listing that does not come
    int64_t fSizeDeadline = 0;
    bool fSizePending = false;  // the resumed item's size is asked for
    QSet<QString> fStartedOver; // the items whose untrusted partial file was set aside
    QString fSetAside;          // where the last one went (below the target folder)

    void SendHeldNext();
};

class CMyUploadFldrTask : public CMyUploadTask {
public:
    // Uploads the local folder `localFolder` into the server folder `path`.
    CMyUploadFldrTask(CMyApplication& app, const QByteArray& path, const QString& localFolder, bool resume,
                      bool queued);
    ~CMyUploadFldrTask() override;

    void Process() override;
    QByteArray GetShortDesc() override;

    uint32_t ItemCount() const { return fItemCount; }
    uint32_t ItemsHandled() const { return fItemsHandled; }
    // The local entries passed over (links that are not followed, paths too long), one line each.
    const QStringList& Skipped() const { return fSkipped; }

private:
    void ProcessStages() override;
    void FillResult(SMyTransferResult& result) const override;
    uint32_t ItemsDone() const override { return fItemsHandled; }
    uint32_t ItemsTotal() const override { return fItemCount; }
    bool CanRewind() const override { return true; }
    void RewindStages() override;
    void BuildRequest(bool resume);
    void Exchange();
    bool Fill();
    bool AnnounceNext();
    void StartItem(const QByteArray& record);
    void SendMore();
    void Complete();
    void ShowStats();

    std::unique_ptr<CMyDLFldr> fTree;
    QStringList fSkipped;
    const CMyDLItem* fCurrent = nullptr;
    QString fCurrentText;
    std::unique_ptr<CMyLocalFile> fFile;
    QByteArray fIn;
    uint32_t fItemCount = 0;
    uint32_t fItemsHandled = 0;
    uint32_t fItemSize = 0;
    uint32_t fItemSent = 0;
    bool fSizePending = false; // the current item's size still goes before its data
    bool fWalkOver = false;
};
