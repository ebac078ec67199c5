#pragma once
// The record of read news articles, per category, across runs and servers: the "News History" file in
// the client home's Data folder. Categories are known by the 16-byte GUID of full-form bundle listings.
//
// File layout (big-endian): a 512-byte header, then 32-byte blocks numbered from 1 (block n at byte
// 512 + (n - 1) * 32).
//   header: "nzht", u32 version 2, u32 block size 32, u32 first bitmap block, u32 bitmap block count,
//           u32 search hint (bitmap byte where the search for free blocks starts), u32 first category-table
//           block (1), u32 maximum categories (500), u32 category count, u32 next use stamp, zeros.
//   bitmap: bit k (most significant bit first) is set when block k + 1 is in use.
//   category table: 28-byte records sorted by GUID: GUID (16), u32 first block of the read list (0: none),
//           u32 use stamp, u32 all-read serial.
//   read list: u32 count N, then N ascending article ids, in ceil((N + 1) * 4 / 32) consecutive blocks.
// A new file holds the table in blocks 1..438 and the bitmap in blocks 439..440 (14592 bytes).
//
// Every change to the file is made on a copy of it that replaces the file by a rename once it is
// completely written, so a crash or a full disk in the middle leaves the previous history whole. A file
// that cannot be read as a history (foreign, damaged, inconsistent) is renamed aside and a new one
// started; TakeProblem then tells what happened.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The read article ids of one category.
class CNZReadList {
public:
    // The most ids a list may hold (1 MiB of ids); a stored list claiming more is damage.
    static constexpr uint32_t kMaxIds = 1048576 / 4;

    // Marks an id read (inserted in order; it counts as seen) or unread (removed).
    void SetRead(uint32_t id, bool read);
    // Whether the id is read; a hit also counts it as seen in the current listing.
    bool CheckRead(uint32_t id);
    bool IsRead(uint32_t id) const;
    // A listing of `count` articles begins: nothing is seen yet.
    void SetArticleCount(uint32_t count);
    uint32_t ArticleCount() const { return fArticleCount; }
    // Forgets every id not seen since the listing began (articles that left the server).
    void PurgeUnchecked();
    const std::vector<uint32_t>& Ids() const { return fIds; }
    bool IsChanged() const { return fChanged; }

private:
    friend class CMyNewsReadHistory;
    std::vector<uint32_t> fIds; // ascending
    std::vector<uint8_t> fSeen; // one flag per id
    uint32_t fArticleCount = 0;
    bool fChanged = false;
};

class CMyNewsReadHistory {
public:
    static constexpr uint32_t kMagic = 0x6E7A6874; // "nzht"
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kBlockSize = 32;
    static constexpr uint32_t kHeaderSize = 512;
    static constexpr uint32_t kMaxCategories = 500;
    static constexpr uint32_t kRecordSize = 28;
    static constexpr uint32_t kEvictCount = 15;
    static constexpr uint32_t kNewFileSize = 14592;

    // Opens the file, creating it (and its folder) when missing; a damaged one is set aside.
    explicit CMyNewsReadHistory(QString filePath);
    // Writes what is loaded (errors are dropped: there is no one left to tell).
    ~CMyNewsReadHistory();
    CMyNewsReadHistory(const CMyNewsReadHistory&) = delete;
    CMyNewsReadHistory& operator=(const CMyNewsReadHistory&) = delete;

    // The category's read list, loading it or creating its record; null for an all-zero or short GUID.
    // The list stays valid for its holders even when the category is evicted or the lists are written.
    std::shared_ptr<CNZReadList> GetReadList(const QByteArray& guid);
    // Whether a category listed with `addSerial` has articles the user has not read.
    bool IsNewAddSN(const QByteArray& guid, uint32_t addSerial);
    // Writes every loaded read list and the category table, then unloads the lists. Raises the write's
    // error (the file on disk is then the one before).
    void PurgeToDisk();

    // Set when a damaged history was set aside (a text for the user); cleared by taking it.
    QString TakeProblem();
    const QString& FilePath() const { return fPath; }
    size_t CategoryCount() const { return fRecords.size(); }

private:
    struct SRecord {
        QByteArray guid;
        uint32_t firstBlock = 0;
        uint32_t useStamp = 0;
        uint32_t allReadSerial = 0;
        uint32_t addSerial = 0; // the latest the server reported this run
        bool addSerialKnown = false;
        std::shared_ptr<CNZReadList> list;
    };
    struct SImage; // the file's bytes while a change is made

    void Open();
    void CreateNew();
    void ReadExisting();
    void SetAside(const QString& reason);
    SImage LoadImage() const;
    void Commit(SImage& image);
    void WriteTable(SImage& image) const;
    void WriteLists(SImage& image);
    void LoadList(SRecord& record);
    void Evict();
    int FindRecord(const QByteArray& guid) const;

    QString fPath;
    QString fProblem;
    // The file as last committed, open for loading read lists; closed whenever the file is replaced.
    std::unique_ptr<QFile> fReader;
    uint32_t fBitmapFirst = 0;
    uint32_t fBitmapBlocks = 0;
    uint32_t fSearchHint = 0;
    uint32_t fTableFirst = 1;
    uint32_t fNextStamp = 1;
    bool fUsable = false;
    bool fRetrying = false;
    std::vector<SRecord> fRecords; // sorted by GUID
};

// The bytes of a new history file (for tests and for starting over).
QByteArray NewNewsHistoryBytes();
