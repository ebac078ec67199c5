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
// not a folder already on the walk, and every link passed over is reported.
//
// Download stages: 0 queued, 1 send, 2 reply, 10 server queue, 3 connection, 4 header length, 5 item
// header, 6 flattened size, 7 file data. Upload stages: 0 queued, 1 send, 2 reply, 3 connection,
// 4 await an action, 5 the action for an announced file, 10 resume record length, 11 resume record,
// 6 send the file.

#include "client/CMyTask.h"
#include "files/TransferTasks.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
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
} // namespace FolderWire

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
    // What a whole walk shares: the top folder's real path, the folders already on the walk, and what
    // was passed over (one line each).
    struct SWalk {
        QByteArray top;
        std::set<std::pair<uint64_t, uint64_t>> folders; // device and inode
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
    static void Prepend(const QByteArray& name, char*& pos, int& space, uint16_t& levels);

    QByteArray fPath;
    CMyDLFldr* fParent;
    CMyDLItem fSelf;
    std::vector<CMyDLItem> fItems;
    size_t fPosition = 0;
};

class CMyDownloadFldrTask : public CMyTransactTask {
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
    explicit CMyDownloadFldrTask(const SParams& params);
    ~CMyDownloadFldrTask() override;

    void Process() override;
    bool QueueUnder() override { return !fFinished; }
    QByteArray GetShortDesc() override;
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }
    bool ShowWaitingCount(uint32_t refNum, uint32_t position) override;

    uint32_t RefNum() const { return fRefNum; }
    uint32_t ItemCount() const { return fItemCount; }
    uint32_t ItemsHandled() const { return fItemsHandled; }
    uint64_t Received() const { return fReceived; }
    const QString& LocalFolder() const { return fLocalFolder; }

private:
    void ProcessStages();
    void StartConnection();
    void Exchange();
    bool Fill();
    bool DecideItem();
    bool ReceiveItemData();
    void ItemDone();
    void Complete();
    void SendAction(uint16_t action, const QByteArray& more = {});
    int OpenParent(const QList<QByteArray>& levels);
    void ShowStats();
    void Report(bool ok, const QString& error);

    QByteArray fPath;
    QByteArray fName;
    QString fLocalFolder;
    bool fQueued;
    bool* fDoneFlag;
    bool* fFailedFlag;
    int fFolderFd = -1;
    // The parent folder of the last item (its levels and descriptor), so items of one folder share it.
    QList<QByteArray> fParentLevels;
    int fParentFd = -1;
    std::unique_ptr<CMyLocalFile> fFile;
    QByteArray fPartialName; // of the current file item in its parent
    QByteArray fFinalName;
    QString fItemText; // the current item's local path below the target folder
    TTransportObj* fTransport = nullptr;
    std::unique_ptr<CMyTimer> fWaitingTimer;
    QByteArray fIn; // received and not yet used
    uint32_t fRefNum = 0;
    uint32_t fItemCount = 0;
    uint32_t fItemsHandled = 0;
    uint64_t fTransferSize = 0;
    uint64_t fReceived = 0;
    uint16_t fHeaderLength = 0;
    uint32_t fItemFlatSize = 0;
    uint32_t fItemReceived = 0;
    uint32_t fQueuePosition = 0;
    uint32_t fHighestPosition = 0;
    bool fWaitingPending = false;
    bool fReported = false;
    QString fError;
    SMyTransferStats fStats;
};

class CMyUploadFldrTask : public CMyTransactTask {
public:
    // Uploads the local folder `localFolder` into the server folder `path`.
    CMyUploadFldrTask(const QByteArray& path, const QString& localFolder, bool resume, bool queued);
    ~CMyUploadFldrTask() override;

    void Process() override;
    bool QueueUnder() override { return !fFinished; }
    QByteArray GetShortDesc() override;
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }

    uint32_t ItemCount() const { return fItemCount; }
    uint32_t ItemsHandled() const { return fItemsHandled; }
    uint64_t HandedOver() const { return fSent; }
    // The local entries passed over (links that are not followed, paths too long), one line each.
    const QStringList& Skipped() const { return fSkipped; }

private:
    void ProcessStages();
    void Exchange();
    bool Fill();
    bool AnnounceNext();
    void StartItem(const QByteArray& record);
    void SendMore();
    void Complete();
    void ShowStats();
    void Report(bool ok, const QString& error);

    QByteArray fPath;
    QByteArray fName;
    QString fLocalFolder;
    bool fQueued;
    std::unique_ptr<CMyDLFldr> fTree;
    QStringList fSkipped;
    const CMyDLItem* fCurrent = nullptr;
    QString fCurrentText;
    std::unique_ptr<CMyLocalFile> fFile;
    TTransportObj* fTransport = nullptr;
    QByteArray fIn;
    uint32_t fRefNum = 0;
    uint32_t fItemCount = 0;
    uint32_t fItemsHandled = 0;
    uint64_t fTotal = 0; // flattened bytes expected, lowered by what the server has
    uint64_t fSent = 0;
    uint32_t fItemSize = 0;
    uint32_t fItemSent = 0;
    uint16_t fRecordLength = 0;
    uint32_t fChunkSize = 102400;
    uint64_t fLastSendTime = 0;
    bool fWalkOver = false;
    bool fFinishingShown = false;
    bool fReported = false;
    QString fError;
    SMyTransferStats fStats;
};
