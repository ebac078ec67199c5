#pragma once
// Path data of the server's file area, legal local names, and the flattened-file stream in which a file
// travels on a transfer connection.
//
// Path data (big-endian): u16 level count N, then N levels of { u16 reserved (0), u8 length L, L name
// bytes }. The root is the empty path (the path field is then left out of the request).
//
// Flattened file: "FILP" u16 version 1, 16 reserved bytes, u16 fork count; then for each fork a 16-byte
// header { type, compression 0, reserved, u32 size } and its bytes. We write an "INFO" fork and a "DATA"
// fork; we read any forks and keep only the data fork. Sizes and offsets are unsigned 32-bit on the wire.

#include "client/PathData.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// Failure codes of class 1 raised by the file code beside the generic ones.
namespace FileErr {
constexpr int16_t TooLarge = 301;       // a size the flattened format cannot carry (4 GiB and more)
constexpr int16_t DamagedListing = 302; // a listing entry claims more bytes than it holds
constexpr int16_t DamagedStream = 303;  // the flattened stream is inconsistent (a second data fork)
constexpr int16_t TransferFailed = 304; // the transfer connection could not be made
constexpr int16_t Incomplete = 305;     // the transfer ended before the data fork was complete
constexpr int16_t NoLocalName = 306;    // no free local name for the finished download
constexpr int16_t DoesNotFit = 307;     // the server's data does not take the file to the size it announced
// Registers the texts of the codes above (done once by the files feature).
void RegisterErrorTexts();
} // namespace FileErr

// Sizes of the fixed parts of the formats.
namespace Flat {
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kForkHeaderSize = 16;
constexpr uint32_t kInfoForkFixedSize = 74; // plus the name
constexpr uint32_t kMaxInfoName = 63;
constexpr uint32_t kMaxKeptInfoFork = 592;
constexpr uint32_t kOverhead = 56; // file header and two fork headers
constexpr uint32_t kTransferHeaderSize = 16;
constexpr uint32_t kResumeRecordSize = 58;
constexpr uint32_t kMaxResumeRecord = 1024;
constexpr uint32_t kMaxPathData = UPathData::kMaxPathData;
} // namespace Flat

// The 16-byte header that opens every transfer connection: "VTXF", reference, data size, kind, 0.
QByteArray MakeTransferHeader(uint32_t refNum, uint32_t dataSize, uint16_t kind);

// A local file taking part in a transfer: its path, its open descriptor and the flatten or unflatten
// state. Closing (or destroying) it releases everything.
class CMyLocalFile {
public:
    explicit CMyLocalFile(QString path);
    ~CMyLocalFile();
    CMyLocalFile(const CMyLocalFile&) = delete;
    CMyLocalFile& operator=(const CMyLocalFile&) = delete;

    const QString& Path() const { return fPath; }
    void SetPath(const QString& path) { fPath = path; }
    bool IsOpen() const { return fFd >= 0; }
    void Close();

    struct FlattenState;
    struct UnflattenState;

private:
    friend class UFileSys;
    QString fPath;
    int fFd = -1;
    std::unique_ptr<FlattenState> fFlatten;
    std::unique_ptr<UnflattenState> fUnflatten;
};

class UFileSys : public UPathData {
public:
    // --- path data (the level functions are UPathData's)
    // Every level name rewritten by ValidateFileName; a path over 2048 bytes raises class 1, code 11.
    static void ValidateFilePath(QByteArray& path);

    // --- local names
    // Rewrites a Mac Roman name in place: length cut to 255, a leading dot, control bytes and
    // " * / : < > ? \ | become hyphens, trailing blanks and dots become hyphens. The length is kept.
    static void ValidateFileName(QByteArray& name);
    // A server name (Mac Roman) as a legal local UTF-8 name: converted, then made legal (never "." or
    // "..", never empty), and short enough that `reserve` more bytes (".vpf") still fit in 255.
    static QString LocalNameFromServerName(const QByteArray& macName, int reserve = 4);

    // --- type and creator codes from a local name's extension ("BINA"/"dosa" when unknown)
    static void GetTypeAndCreatorCode(const QString& name, uint32_t& type, uint32_t& creator);

    // --- flattening a local file (upload)
    static void StartFlatten(CMyLocalFile* ref);
    // StartFlatten, then the server's resume record moves the data fork's start.
    static void ResumeFlatten(CMyLocalFile* ref, const QByteArray& record);
    static uint32_t GetFlattenSize(CMyLocalFile* ref);
    static uint32_t ProcessFlatten(CMyLocalFile* ref, void* buffer, uint32_t size);
    static bool IsFlattening(CMyLocalFile* ref);

    // --- unflattening into a local file (download)
    // Opens the existing local file and starts writing its data fork from offset 0.
    static void StartUnflatten(CMyLocalFile* ref);
    // Opens the existing partial file; data is appended after what it holds. Returns the resume record.
    static QByteArray ResumeUnflatten(CMyLocalFile* ref);
    // The same on a file the caller opened for reading and writing; the reference takes the descriptor
    // (closing it on a failure too).
    static void StartUnflatten(CMyLocalFile* ref, int fd);
    static QByteArray ResumeUnflatten(CMyLocalFile* ref, int fd);
    // Consumes received bytes (any split); true when all were consumed; no bytes: false.
    static bool ProcessUnflatten(CMyLocalFile* ref, const void* data, uint32_t size);
    static void StopUnflatten(CMyLocalFile* ref);
    // Data-fork bytes written so far (from the base offset), its announced size, and whether its header
    // was seen.
    static uint64_t GetUnflattenDataWritten(CMyLocalFile* ref);
    static bool GetUnflattenDataSize(CMyLocalFile* ref, uint32_t& size);
    static uint64_t GetUnflattenBaseOffset(CMyLocalFile* ref);
    // The size the whole file must have once complete, as the server announced it: the data fork must
    // then run from the base offset exactly to it (else class 1, FileErr::DoesNotFit, before anything of
    // it is written).
    static void SetUnflattenFileSize(CMyLocalFile* ref, uint64_t size);
    // Whether the data fork is all on disk: every byte its header announced written, the file exactly the
    // base offset plus that long, and of the announced size when one was set.
    static bool IsUnflattenComplete(CMyLocalFile* ref);

    // --- resume records
    // The record we send for a partial download of `size` bytes.
    static QByteArray MakeResumeRecord(uint32_t dataSize);
    // The "DATA" entry of a record; false when the record is short, of another magic or version (the
    // matching error class 1 code 2, 8 or 7 is written to `error`).
    static bool ReadResumeRecord(const QByteArray& record, uint32_t& dataSize, int16_t* error = nullptr);
};
