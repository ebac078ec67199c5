/*
 * Remembers which articles were read in each news category, in one file of numbered blocks: a
 * header, a table of category records, a bitmap of used blocks and the id lists. Opening reads the
 * header and the table; a list is loaded when GetReadList first asks for it and is shared with the
 * caller until PurgeToDisk. Changes are made to an SImage, a copy of the whole file in memory,
 * which Commit puts in place of the file. Damage surfaces as SError; SetAside then renames the
 * file away and starts a fresh one.
 */
#include "news/NewsHistory.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "news/NewsFormats.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTableBlocks = 438; // 500 records of 28 bytes
constexpr uint32_t kNewBitmapFirst = 439;
constexpr uint32_t kNewBitmapBlocks = 2;
// A byte offset into the bitmap, not a block number: FindRun multiplies it by 8, so a search in a
// new file starts at bit 448, which is block 449.
constexpr uint32_t kNewSearchHint = 56;
constexpr uint32_t kBlocksPerBitmapBlock = CMyNewsReadHistory::kBlockSize * 8;
// A history larger than this is not a history of ours (500 full lists come to about 500 MiB).
constexpr qint64 kMaxFileSize = qint64(600) * 1024 * 1024;
// Bitmaps beyond this many blocks would describe more than the largest history holds.
constexpr uint32_t kMaxBitmapBlocks = 160;

[[noreturn]] void Damaged(int16_t code = NewsErr::Damaged) {
    Fail(ErrClass::General, code);
}

// Blocks are numbered from 1, since 0 in a record means that no list is stored. Callers rule out 0
// first, because block - 1 would wrap to a huge number.
uint64_t BlockOffset(uint32_t block) {
    return CMyNewsReadHistory::kHeaderSize + uint64_t(block - 1) * CMyNewsReadHistory::kBlockSize;
}

// A list is stored as a u32 count followed by its u32 ids, hence count + 1 words, rounded up to
// whole blocks. With 32-byte blocks, 7 ids give (32 + 31) / 32 = 1 block and 8 ids give (36 + 31)
// / 32 = 2. An empty list still takes one block.
uint32_t BlocksForCount(uint64_t count) {
    return uint32_t(((count + 1) * 4 + CMyNewsReadHistory::kBlockSize - 1) / CMyNewsReadHistory::kBlockSize);
}

bool ReadAt(QFile& file, qint64 offset, char* buffer, qint64 size) {
    return file.seek(offset) && file.read(buffer, size) == size;
}

} // namespace

// --- read lists ------------------------------------------------------------------------------------

void CNZReadList::SetRead(uint32_t id, bool read) {
    // fIds is ascending without duplicates and fSeen runs parallel to it, so an insertion or
    // removal has to be made at the same index in both.
    const auto it = std::lower_bound(fIds.begin(), fIds.end(), id);
    const size_t at = size_t(it - fIds.begin());
    const bool present = it != fIds.end() && *it == id;
    if (read) {
        // The array grows 32 entries at a time (`it` is not used past this point).
        if (present) {
            // The set of ids stays the same, so fChanged is left alone; the seen mark protects the
            // id from PurgeUnchecked.
            fSeen[at] = 1;
            return;
        }
        // A full list ignores further ids without an error; the article stays unread.
        if (fIds.size() >= kMaxIds) return;
        if (fIds.size() == fIds.capacity()) {
            fIds.reserve(fIds.size() + 32);
            fSeen.reserve(fIds.size() + 32);
        }
        fIds.insert(fIds.begin() + ptrdiff_t(at), id);
        fSeen.insert(fSeen.begin() + ptrdiff_t(at), 1);
        fChanged = true;
    } else if (present) {
        fIds.erase(it);
        fSeen.erase(fSeen.begin() + ptrdiff_t(at));
        fChanged = true;
    }
}

// Unlike IsRead, this also marks the id as seen. A pass over a listing is SetArticleCount,
// CheckRead for each listed article, then PurgeUnchecked, which drops the ids that were not
// touched.
bool CNZReadList::CheckRead(uint32_t id) {
    const auto it = std::lower_bound(fIds.begin(), fIds.end(), id);
    if (it == fIds.end() || *it != id) return false;
    fSeen[size_t(it - fIds.begin())] = 1;
    return true;
}

bool CNZReadList::IsRead(uint32_t id) const {
    return std::binary_search(fIds.begin(), fIds.end(), id);
}

void CNZReadList::SetArticleCount(uint32_t count) {
    fArticleCount = count;
    std::fill(fSeen.begin(), fSeen.end(), uint8_t(0));
}

// Compacts both arrays in place, which keeps the ids ascending: 3, 5, 9 with seen marks 1, 0, 1
// become 3, 9. LoadList sets the marks to 0, so calling this on a freshly loaded list without a
// CheckRead pass would empty it.
void CNZReadList::PurgeUnchecked() {
    size_t kept = 0;
    for (size_t i = 0; i < fIds.size(); ++i) {
        if (!fSeen[i]) continue;
        fIds[kept] = fIds[i];
        fSeen[kept] = 1;
        ++kept;
    }
    if (kept == fIds.size()) return;
    fIds.resize(kept);
    fSeen.resize(kept);
    fChanged = true;
}

// --- the file's bytes while a change is made --------------------------------------------------------

struct CMyNewsReadHistory::SImage {
    QByteArray bytes;
    uint32_t bitmapFirst = 0;
    uint32_t bitmapBlocks = 0;
    uint32_t searchHint = 0;

    // Writing past the end grows the image, and a gap before the new data is filled with zeros.
    void Write(uint64_t offset, const char* data, uint64_t size) {
        if (offset + size > uint64_t(bytes.size())) bytes.resize(qsizetype(offset + size), '\0');
        std::copy_n(data, size, bytes.data() + offset);
    }
    void WriteU32(uint64_t offset, uint32_t value) {
        char b[4];
        PutU32BE(b, value);
        Write(offset, b, 4);
    }
    uint32_t ReadU32(uint64_t offset) const {
        if (offset + 4 > uint64_t(bytes.size())) Damaged();
        return GetU32BE(bytes.constData() + offset);
    }
    uint32_t BitmapBits() const { return bitmapBlocks * kBlocksPerBitmapBlock; }
    uint64_t BitmapOffset() const { return BlockOffset(bitmapFirst); }
    // Bits run from the high end of each byte: block 10 is bit 9, thus mask 0x40 in byte 1 of the
    // bitmap. A position past the end of the image counts as free.
    bool IsUsed(uint32_t block) const {
        const uint32_t bit = block - 1;
        const uint64_t at = BitmapOffset() + bit / 8;
        return at < uint64_t(bytes.size()) && (uint8_t(bytes[qsizetype(at)]) & (0x80 >> (bit % 8)));
    }
    void SetBits(uint32_t first, uint32_t count, bool used) {
        // The sum is taken in 64 bits so that a large block number cannot wrap round and pass the
        // check.
        if (first == 0 || uint64_t(first) - 1 + count > BitmapBits()) Damaged(NewsErr::InvalidIndex);
        const uint64_t end = BitmapOffset() + uint64_t(bitmapBlocks) * kBlockSize;
        if (end > uint64_t(bytes.size())) bytes.resize(qsizetype(end), '\0');
        for (uint32_t bit = first - 1; bit < first - 1 + count; ++bit) {
            char& b = bytes[qsizetype(BitmapOffset() + bit / 8)];
            b = used ? char(uint8_t(b) | (0x80 >> (bit % 8))) : char(uint8_t(b) & ~(0x80 >> (bit % 8)));
        }
    }
    // First fit from the search hint to the end of the bitmap, then from its start up to the hint.
    uint32_t FindRun(uint32_t count) const {
        const uint32_t bits = BitmapBits();
        // With a hint at or past the end of the bitmap, the first scan is empty and the second
        // covers the whole map.
        const uint32_t hintBit = std::min(searchHint * 8, bits);
        auto scan = [&](uint32_t from, uint32_t to) -> uint32_t {
            uint32_t runStart = from, run = 0;
            for (uint32_t bit = from; bit < to; ++bit) {
                if (IsUsed(bit + 1)) {
                    run = 0;
                    runStart = bit + 1;
                    continue;
                }
                // Bits count from 0 and blocks from 1, hence the + 1. For a count of 2 with bit
                // 448 used and bits 449 and 450 free, runStart becomes 449 and block 450 is
                // returned.
                if (++run == count) return runStart + 1;
            }
            return 0;
        };
        if (uint32_t found = scan(hintBit, bits)) return found;
        return scan(0, hintBit);
    }
    // Moves the bitmap one block larger to just past the last block it can describe.
    void GrowBitmap() {
        if (bitmapBlocks >= kMaxBitmapBlocks) Damaged(NewsErr::InvalidIndex);
        const uint32_t oldFirst = bitmapFirst, oldBlocks = bitmapBlocks;
        QByteArray map = bytes.mid(qsizetype(BitmapOffset()), qsizetype(oldBlocks * kBlockSize));
        map.resize(qsizetype((oldBlocks + 1) * kBlockSize), '\0');
        // The old bitmap has no bits for this block or those after it, so Allocate cannot have
        // handed them out. With 256 blocks to a bitmap block, 2 old blocks cover 1..512; the new
        // bitmap of 3 blocks takes 513..515 and covers 1..768.
        bitmapFirst = oldBlocks * kBlocksPerBitmapBlock + 1;
        bitmapBlocks = oldBlocks + 1;
        Write(BitmapOffset(), map.constData(), uint64_t(map.size()));
        // bitmapFirst has already moved, so both calls change the new copy: the old bitmap's
        // blocks become free and the new one claims its own.
        SetBits(oldFirst, oldBlocks, false);
        SetBits(bitmapFirst, bitmapBlocks, true);
        WriteU32(12, bitmapFirst);
        WriteU32(16, bitmapBlocks);
    }
    // Growing adds free blocks, so the loop ends with a run or with the failure GrowBitmap raises
    // at its limit. The run is marked before it is returned, so that the next call cannot hand it
    // out again.
    uint32_t Allocate(uint32_t count) {
        for (;;) {
            if (const uint32_t first = FindRun(count)) {
                SetBits(first, count, true);
                return first;
            }
            GrowBitmap();
        }
    }
    void Free(uint32_t first, uint32_t count) { SetBits(first, count, false); }
    // The stored id count of the list at `block`, checked against the file.
    uint32_t StoredCount(uint32_t block) const {
        const uint64_t at = BlockOffset(block);
        const uint32_t count = ReadU32(at);
        if (count > CNZReadList::kMaxIds || at + 4 + uint64_t(count) * 4 > uint64_t(bytes.size())) Damaged();
        return count;
    }
};

// The ten big-endian header words must stay at the offsets ReadExisting reads. The 55 bytes of
// 0xFF make 440 set bits: 438 table blocks plus the 2 of the bitmap.
QByteArray NewNewsHistoryBytes() {
    QByteArray bytes(int(CMyNewsReadHistory::kNewFileSize), '\0');
    char* p = bytes.data();
    PutU32BE(p, CMyNewsReadHistory::kMagic);
    PutU32BE(p + 4, CMyNewsReadHistory::kVersion);
    PutU32BE(p + 8, CMyNewsReadHistory::kBlockSize);
    PutU32BE(p + 12, kNewBitmapFirst);
    PutU32BE(p + 16, kNewBitmapBlocks);
    PutU32BE(p + 20, kNewSearchHint);
    PutU32BE(p + 24, 1);
    PutU32BE(p + 28, CMyNewsReadHistory::kMaxCategories);
    PutU32BE(p + 32, 0);
    PutU32BE(p + 36, 1);
    // Blocks 1..440 (the table and the bitmap itself) are in use.
    std::fill_n(p + BlockOffset(kNewBitmapFirst), 55, char(0xFF));
    return bytes;
}

// --- opening ---------------------------------------------------------------------------------------

CMyNewsReadHistory::CMyNewsReadHistory(QString filePath) : fPath(std::move(filePath)) {
    Open();
}

CMyNewsReadHistory::~CMyNewsReadHistory() {
    // An exception must not leave a destructor, so a failed last save is dropped here. A caller
    // that needs to know about it has to call PurgeToDisk beforehand.
    try {
        PurgeToDisk();
    } catch (const SError&) {
    }
}

QString CMyNewsReadHistory::TakeProblem() {
    return std::exchange(fProblem, {});
}

// An SError from reading or creating the file does not reach the caller: it leads to SetAside,
// whose outcome then decides fUsable.
void CMyNewsReadHistory::Open() {
    fRecords.clear();
    fUsable = false;
    QDir().mkpath(QFileInfo(fPath).absolutePath());
    try {
        if (QFileInfo::exists(fPath))
            ReadExisting();
        else
            CreateNew();
        fUsable = true;
    } catch (const SError& err) {
        SetAside(err.code == NewsErr::BadMagic     ? QStringLiteral("it is not a news history")
                 : err.code == NewsErr::BadVersion ? QStringLiteral("it is of another version")
                                                   : QStringLiteral("it is damaged"));
    }
}

void CMyNewsReadHistory::CreateNew() {
    SImage image;
    image.bytes = NewNewsHistoryBytes();
    image.bitmapFirst = kNewBitmapFirst;
    image.bitmapBlocks = kNewBitmapBlocks;
    image.searchHint = kNewSearchHint;
    // Set here because Commit takes over just the bitmap's position, size and search hint from the
    // image.
    fTableFirst = 1;
    fNextStamp = 1;
    fRecords.clear();
    Commit(image);
}

void CMyNewsReadHistory::ReadExisting() {
    QFile file(fPath);
    if (!file.open(QIODevice::ReadOnly)) Fail(ErrClass::FileSystem, 120);
    const qint64 size = file.size();
    char h[40];
    if (size > kMaxFileSize || !ReadAt(file, 0, h, 40)) Damaged();
    if (GetU32BE(h) != kMagic) Damaged(NewsErr::BadMagic);
    if (GetU32BE(h + 4) != kVersion) Damaged(NewsErr::BadVersion);
    const uint32_t blockSize = GetU32BE(h + 8);
    fBitmapFirst = GetU32BE(h + 12);
    fBitmapBlocks = GetU32BE(h + 16);
    fSearchHint = GetU32BE(h + 20);
    fTableFirst = GetU32BE(h + 24);
    const uint32_t maxCategories = GetU32BE(h + 28);
    const uint32_t count = GetU32BE(h + 32);
    fNextStamp = GetU32BE(h + 36);
    // Sizes come from the file: each is checked against its length before it is used.
    if (blockSize != kBlockSize || maxCategories != kMaxCategories || count > kMaxCategories ||
        fTableFirst == 0 || fBitmapFirst == 0 || fBitmapBlocks == 0 || fBitmapBlocks > kMaxBitmapBlocks ||
        fBitmapFirst <= kTableBlocks || uint64_t(fTableFirst) - 1 + kTableBlocks >= fBitmapFirst)
        Damaged();
    // The table ends before the bitmap starts, so a file long enough for the bitmap also holds the
    // table.
    if (BlockOffset(fBitmapFirst) + uint64_t(fBitmapBlocks) * kBlockSize > uint64_t(size)) Damaged();
    QByteArray table(qsizetype(count * kRecordSize), '\0');
    if (!ReadAt(file, qint64(BlockOffset(fTableFirst)), table.data(), table.size())) Damaged();
    for (uint32_t i = 0; i < count; ++i) {
        const char* r = table.constData() + i * kRecordSize;
        SRecord record;
        record.guid = QByteArray(r, 16);
        record.firstBlock = GetU32BE(r + 16);
        record.useStamp = GetU32BE(r + 20);
        record.allReadSerial = GetU32BE(r + 24);
        // A list's first block must be one the bitmap can describe, with room in the file for at
        // least the count word. The count itself is checked when the list is loaded.
        if (record.firstBlock != 0 && (record.firstBlock > fBitmapBlocks * kBlocksPerBitmapBlock ||
                                       BlockOffset(record.firstBlock) + 4 > uint64_t(size)))
            Damaged();
        fRecords.push_back(std::move(record));
    }
    // FindRecord uses a binary search, so the order is established here whatever the file has.
    // Sorting also puts equal GUIDs side by side for the check below.
    std::sort(fRecords.begin(), fRecords.end(),
              [](const SRecord& a, const SRecord& b) { return a.guid < b.guid; });
    for (size_t i = 1; i < fRecords.size(); ++i)
        if (fRecords[i].guid == fRecords[i - 1].guid) Damaged();
}

// Clears all records, loaded lists included, so a caller that wants to keep lists moves them out
// first, as PurgeToDisk does.
void CMyNewsReadHistory::SetAside(const QString& reason) {
    fReader.reset();
    fRecords.clear();
    const QString aside = fPath + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // If this fails, CreateNew still goes ahead and its Commit replaces the file at fPath, which
    // is why the second message names no kept file.
    const bool moved = QFile::rename(fPath, aside);
    fProblem =
        moved ? QStringLiteral("The news read history could not be used (%1). It was kept as \u201C%2\u201D "
                               "and a new one has been started.")
                    .arg(reason, QFileInfo(aside).fileName())
              : QStringLiteral("The news read history could not be used (%1). A new one has been "
                               "started.")
                    .arg(reason);
    try {
        CreateNew();
        fUsable = true;
    } catch (const SError&) {
        // Nowhere to write: read marks are kept for this run only.
        fUsable = false;
    }
}

// --- changes: the whole file is rewritten beside it and renamed over it ---------------------------------

CMyNewsReadHistory::SImage CMyNewsReadHistory::LoadImage() const {
    SImage image;
    QFile file(fPath);
    if (file.open(QIODevice::ReadOnly)) {
        if (file.size() > kMaxFileSize) Damaged();
        image.bytes = file.readAll();
    }
    // A file that could not be opened leaves the bytes empty and so ends here too.
    if (image.bytes.size() < qsizetype(kHeaderSize)) Damaged();
    image.bitmapFirst = fBitmapFirst;
    image.bitmapBlocks = fBitmapBlocks;
    image.searchHint = fSearchHint;
    return image;
}

// A failure at any step up to the rename leaves the old file as it was. fRecords is not touched
// here, so putting it back after a failure is the caller's task.
void CMyNewsReadHistory::Commit(SImage& image) {
    // The reader would go on seeing the file being replaced.
    fReader.reset();
    const QString temp = fPath + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temp);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) FailSystemError(errno);
    const char* p = image.bytes.constData();
    qsizetype left = image.bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first because close and unlink may change it. A write of 0 bytes sets
            // no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(name.constData());
            FailSystemError(error);
        }
        p += n;
        left -= n;
    }
    // The contents must be on disk before the rename, or a crash could leave the history's name on
    // incomplete data.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        FailSystemError(error);
    }
    if (::rename(name.constData(), QFile::encodeName(fPath).constData()) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        FailSystemError(error);
    }
    // Taken over after the rename, so that after a failure the members still describe the old
    // file.
    fBitmapFirst = image.bitmapFirst;
    fBitmapBlocks = image.bitmapBlocks;
    fSearchHint = image.searchHint;
}

void CMyNewsReadHistory::WriteTable(SImage& image) const {
    // Written at full size: the slots past the last record are zeroed, so records dropped by Evict
    // do not linger behind the count.
    QByteArray table(qsizetype(kMaxCategories * kRecordSize), '\0');
    for (size_t i = 0; i < fRecords.size(); ++i) {
        char* r = table.data() + i * kRecordSize;
        std::copy_n(fRecords[i].guid.constData(), 16, r);
        PutU32BE(r + 16, fRecords[i].firstBlock);
        PutU32BE(r + 20, fRecords[i].useStamp);
        PutU32BE(r + 24, fRecords[i].allReadSerial);
    }
    image.Write(BlockOffset(fTableFirst), table.constData(), uint64_t(table.size()));
    image.WriteU32(32, uint32_t(fRecords.size()));
    image.WriteU32(36, fNextStamp);
}

// --- read lists --------------------------------------------------------------------------------------

int CMyNewsReadHistory::FindRecord(const QByteArray& guid) const {
    const auto it = std::lower_bound(fRecords.begin(), fRecords.end(), guid,
                                     [](const SRecord& r, const QByteArray& g) { return r.guid < g; });
    return it != fRecords.end() && it->guid == guid ? int(it - fRecords.begin()) : -1;
}

void CMyNewsReadHistory::LoadList(SRecord& record) {
    auto list = std::make_shared<CNZReadList>();
    if (record.firstBlock != 0) {
        // Opened once for all the lists loaded until the file is next replaced.
        if (!fReader) {
            auto reader = std::make_unique<QFile>(fPath);
            if (!reader->open(QIODevice::ReadOnly)) Fail(ErrClass::FileSystem, 120);
            fReader = std::move(reader);
        }
        QFile& file = *fReader;
        const qint64 at = qint64(BlockOffset(record.firstBlock));
        char c[4];
        if (!ReadAt(file, at, c, 4)) Damaged();
        const uint32_t count = GetU32BE(c);
        // The count is checked against the limit and the file's length before anything is allocated.
        if (count > CNZReadList::kMaxIds || at + 4 + qint64(count) * 4 > file.size()) Damaged();
        QByteArray ids(qsizetype(count) * 4, '\0');
        if (!ReadAt(file, at + 4, ids.data(), ids.size())) Damaged();
        list->fIds.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            list->fIds.push_back(GetU32BE(ids.constData() + i * 4));
        // Kept ascending whatever the file says, so that searching works.
        std::sort(list->fIds.begin(), list->fIds.end());
        list->fIds.erase(std::unique(list->fIds.begin(), list->fIds.end()), list->fIds.end());
        list->fSeen.assign(list->fIds.size(), 0);
    }
    // Assigned last, so a failure while reading leaves the record without a half-filled list.
    record.list = std::move(list);
    // A higher stamp means a later use; Evict removes the records with the lowest.
    record.useStamp = fNextStamp++;
}

void CMyNewsReadHistory::Evict() {
    // Indexes are sorted rather than records, because fRecords has to stay in GUID order. With
    // stamps 8, 3, 5 and two records to evict, the order begins 1, 2.
    std::vector<size_t> order(fRecords.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const size_t n = std::min<size_t>(kEvictCount, order.size());
    std::partial_sort(order.begin(), order.begin() + ptrdiff_t(n), order.end(),
                      [&](size_t a, size_t b) { return fRecords[a].useStamp < fRecords[b].useStamp; });
    std::vector<bool> gone(fRecords.size(), false);
    for (size_t i = 0; i < n; ++i)
        gone[order[i]] = true;
    SImage image = LoadImage();
    // The stored count, not the list in memory, tells how many blocks a record occupies in the
    // file.
    for (size_t i = 0; i < fRecords.size(); ++i)
        if (gone[i] && fRecords[i].firstBlock != 0)
            image.Free(fRecords[i].firstBlock, BlocksForCount(image.StoredCount(fRecords[i].firstBlock)));
    std::vector<SRecord> kept;
    kept.reserve(fRecords.size() - n);
    for (size_t i = 0; i < fRecords.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(fRecords[i]));
    std::vector<SRecord> before = std::exchange(fRecords, std::move(kept));
    WriteTable(image);
    try {
        Commit(image);
    } catch (const SError&) {
        // The file still holds the evicted records; so does memory.
        fRecords = std::move(before);
        throw;
    }
}

std::shared_ptr<CNZReadList> CMyNewsReadHistory::GetReadList(const QByteArray& guid) {
    // An SNewsCatItm holds an all-zero GUID until one is set, so such a GUID names no category and
    // gets no list.
    if (guid.size() != 16 || guid.count('\0') == 16) return nullptr;
    int index = FindRecord(guid);
    if (index >= 0) {
        SRecord& record = fRecords[size_t(index)];
        if (!record.list) {
            try {
                LoadList(record);
            } catch (const SError&) {
                // The history is unreadable: it is set aside and this category starts empty.
                SetAside(QStringLiteral("a list of read articles is damaged"));
                // SetAside has emptied fRecords, so this second call finds no record, adds one and
                // does not recurse further.
                return GetReadList(guid);
            }
        }
        return record.list;
    }
    // Without a usable file nothing is evicted, so the records in memory may then outnumber
    // kMaxCategories.
    if (fUsable && fRecords.size() >= kMaxCategories) {
        try {
            Evict();
        } catch (const SError&) {
            SetAside(QStringLiteral("it could not be updated"));
        }
    }
    SRecord record;
    record.guid = guid;
    record.useStamp = fNextStamp++;
    record.list = std::make_shared<CNZReadList>();
    // Looked up after Evict or SetAside, since both rearrange fRecords; inserting at this place
    // keeps the GUID order.
    const auto at = std::lower_bound(fRecords.begin(), fRecords.end(), guid,
                                     [](const SRecord& r, const QByteArray& g) { return r.guid < g; });
    return fRecords.insert(at, std::move(record))->list;
}

bool CMyNewsReadHistory::IsNewAddSN(const QByteArray& guid, uint32_t addSerial) {
    if (guid.size() != 16 || guid.count('\0') == 16) return false;
    const int index = FindRecord(guid);
    // Nothing is known to be read in a category without a record, so it counts as having new
    // articles.
    if (index < 0) return true;
    SRecord& record = fRecords[size_t(index)];
    // Remembered for WriteLists, which stores it as allReadSerial once the whole category is read.
    record.addSerial = addSerial;
    record.addSerialKnown = true;
    if (record.list) return record.list->Ids().size() != record.list->ArticleCount();
    // Without a loaded list the serials decide: with allReadSerial 40, an add serial of 40 is not
    // new and 41 is.
    return record.allReadSerial < addSerial;
}

// Saves the loaded lists and releases them. A holder of a list from GetReadList must ask for it
// again afterwards: the records no longer refer to the old object, so marks set on it are not
// saved.
void CMyNewsReadHistory::PurgeToDisk() {
    bool anyLoaded = false;
    for (const SRecord& r : fRecords)
        anyLoaded |= r.list != nullptr;
    if (!anyLoaded) return;
    if (!fUsable) {
        for (SRecord& r : fRecords)
            r.list.reset();
        return;
    }
    SImage image;
    try {
        image = LoadImage();
    } catch (const SError&) {
        SetAside(QStringLiteral("it could not be read back"));
        return;
    }
    // The copies share the list objects but have their own firstBlock and allReadSerial, which
    // WriteLists changes. They must be restored after a failure because the new block numbers fit
    // just the image, not the file.
    std::vector<SRecord> saved = fRecords;
    try {
        WriteLists(image);
    } catch (const SError& err) {
        fRecords = std::move(saved);
        // Damaged raises the General class, also when the bitmap cannot grow further; other
        // classes go to the caller.
        if (err.errClass != ErrClass::General) throw;
        // The file does not hold what its table says: start a new one with the lists in memory.
        std::vector<SRecord> loaded;
        for (SRecord& r : fRecords)
            if (r.list) {
                // The old block number means nothing in a new file. Zero together with fChanged
                // makes WriteLists allocate space and write the list even if it had not been
                // altered.
                r.firstBlock = 0;
                r.list->fChanged = true;
                loaded.push_back(std::move(r));
            }
        // A fresh file that still fails is not retried again: the failure is raised.
        if (fRetrying) throw;
        SetAside(QStringLiteral("it is damaged"));
        if (!fUsable) return;
        // Still in GUID order, since the lists were taken from fRecords in sequence.
        fRecords = std::move(loaded);
        fRetrying = true;
        try {
            PurgeToDisk();
        } catch (...) {
            fRetrying = false;
            throw;
        }
        fRetrying = false;
        return;
    }
    try {
        Commit(image);
    } catch (const SError&) {
        // Nothing was replaced: the lists stay loaded and changed for the next attempt.
        fRecords = std::move(saved);
        throw;
    }
    // fChanged need not be cleared, because the next GetReadList builds a new list from the file.
    for (SRecord& r : fRecords)
        r.list.reset();
}

void CMyNewsReadHistory::WriteLists(SImage& image) {
    // The table, the bitmap and each stored list must own their blocks: marked used and apart from each
    // other. A file whose table and bitmap disagree would otherwise have a list written over another list
    // or over the table.
    std::vector<std::pair<uint32_t, uint32_t>> spans = {
        {fTableFirst, fTableFirst + kTableBlocks},
        {image.bitmapFirst, image.bitmapFirst + image.bitmapBlocks}};
    for (const SRecord& r : fRecords)
        if (r.firstBlock != 0)
            spans.emplace_back(r.firstBlock, r.firstBlock + BlocksForCount(image.StoredCount(r.firstBlock)));
    for (const auto& [first, end] : spans)
        for (uint32_t b = first; b < end; ++b)
            if (!image.IsUsed(b)) Damaged();
    // The spans are half-open and sorted by start, so comparing each with the one before it finds
    // an overlap. {1, 439} and {439, 441} touch but pass.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) Damaged();
    for (SRecord& r : fRecords) {
        if (!r.list) continue;
        CNZReadList& list = *r.list;
        // Done before unchanged lists are skipped, because a new add serial alone can change it.
        // With 12 articles, 12 ids and add serial 40, 40 is stored; with 11 ids it is 0, and
        // IsNewAddSN then reports any positive serial as new.
        r.allReadSerial = list.Ids().size() >= list.ArticleCount() && r.addSerialKnown ? r.addSerial : 0;
        if (!list.IsChanged()) continue;
        const auto count = uint32_t(list.Ids().size());
        const uint32_t needed = BlocksForCount(count);
        if (r.firstBlock != 0) {
            const uint32_t stored = BlocksForCount(image.StoredCount(r.firstBlock));
            if (stored > needed) {
                // A shorter list stays in place and gives back its tail: going from 3 blocks to 1
                // frees firstBlock + 1 and firstBlock + 2.
                image.Free(r.firstBlock + needed, stored - needed);
            } else if (stored < needed) {
                // The ids are in memory, so the old blocks can be freed before a new run is
                // sought, and may become part of it.
                image.Free(r.firstBlock, stored);
                r.firstBlock = 0;
            }
        }
        if (r.firstBlock == 0) r.firstBlock = image.Allocate(needed);
        QByteArray bytes(qsizetype(count) * 4, '\0');
        for (uint32_t i = 0; i < count; ++i)
            PutU32BE(bytes.data() + i * 4, list.Ids()[i]);
        const uint64_t at = BlockOffset(r.firstBlock);
        image.Write(at + 4, bytes.constData(), uint64_t(bytes.size()));
        image.WriteU32(at, count);
        // The rest of the list's last block is kept clear.
        const uint64_t used = 4 + uint64_t(count) * 4;
        // Ids of a longer earlier list would otherwise remain here. With 32-byte blocks and 5 ids,
        // 24 bytes are used and 8 zero bytes follow.
        const QByteArray pad(qsizetype(uint64_t(needed) * kBlockSize - used), '\0');
        image.Write(at + used, pad.constData(), uint64_t(pad.size()));
    }
    // Written last, because the lists' firstBlock values are settled by then.
    WriteTable(image);
}
