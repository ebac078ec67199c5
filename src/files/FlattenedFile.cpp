// The flattened-file stream: writing a local file as one (upload) and storing the data fork of one
// (download), the resume record and the transfer header.
#include "files/UFileSys.h"

#include "base/ByteOrder.h"
#include "base/SError.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Packs the first letter into the highest byte, so PutU32BE writes the four letters in reading
// order: "DATA" becomes 0x44415441. The array reference admits just four characters plus the
// terminating null, which also fits the char[5] fields of the extension table. The uint8_t casts
// keep a character above 0x7F from sign-extending over its neighbours.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kFILP = FourCC("FILP");
constexpr uint32_t kINFO = FourCC("INFO");
constexpr uint32_t kDATA = FourCC("DATA");
constexpr uint32_t kRFLT = FourCC("RFLT");
constexpr uint32_t kVTXF = FourCC("VTXF");
constexpr uint32_t kMWIN = FourCC("MWIN");

[[noreturn]] void FailErrno() {
    FailSystemError(errno);
}

// Raises the system error after releasing the file (the opened handle and the state go first).
[[noreturn]] void FailAndClose(CMyLocalFile* ref, int err) {
    // The caller passes the error as a value because closing the descriptor may change errno.
    ref->Close();
    FailSystemError(err);
}

// Throws with the descriptor still open; closing it is the caller's job, as ResumeUnflatten does
// in its catch block.
uint64_t FileSizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) FailErrno();
    return uint64_t(st.st_size);
}

struct SExtensionRow {
    const char* extensions; // blank-separated
    char type[5];
    char creator[5];
};

// GetTypeAndCreatorCode compares upper-cased extensions of at most three bytes with these words,
// so a lower-case or longer entry would never match. Codes shorter than four letters are padded
// with blanks to fill the four bytes.
const SExtensionRow kExtensionTable[] = {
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

} // namespace

// Sections of the flattened stream as it is written: the headers and the information fork are prepared
// at the start (`prefix`), the data fork is read from the file at explicit offsets.
struct CMyLocalFile::FlattenState {
    QByteArray prefix;      // file header, info fork header, info fork, data fork header
    uint64_t dataStart = 0; // where the data fork starts in the file (the resume point)
    // Counts the bytes from dataStart to the end of the file, not the whole file. The last four
    // bytes of `prefix` carry the same number, so the two must change together.
    uint32_t dataSize = 0;
    uint64_t position = 0; // bytes of the stream produced so far
};

// Parser state that survives between ProcessUnflatten calls, since a received chunk may end
// anywhere, even inside a header. The file header comes once; after it the section alternates
// between ForkHeader and ForkBytes.
struct CMyLocalFile::UnflattenState {
    enum Section { FileHeader, ForkHeader, ForkBytes };
    Section section = FileHeader;
    uint32_t offset = 0; // within the current section
    uint64_t base = 0;   // where data-fork bytes go in the file
    std::array<uint8_t, 24> fileHeader{};
    std::array<uint8_t, 16> forkHeader{};
    uint32_t forkType = 0;
    uint32_t forkSize = 0;
    QByteArray info; // the first 592 bytes of the information fork
    bool hasInfo = false;
    bool hasData = false;
    // The length from the data fork's header. IsUnflattenComplete compares it with dataWritten,
    // which grows as bytes reach the file.
    uint32_t dataSize = 0;
    uint64_t dataWritten = 0;
    bool hasFileSize = false; // the whole file's size is known (the server announced it)
    uint64_t fileSize = 0;
};

CMyLocalFile::CMyLocalFile(QString path) : fPath(std::move(path)) {}

CMyLocalFile::~CMyLocalFile() {
    Close();
}

// Can be called repeatedly: the descriptor is set to -1 after closing, so the destructor does not
// close a number that the system may have given to another file by then.
void CMyLocalFile::Close() {
    fFlatten.reset();
    fUnflatten.reset();
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
}

// Bytes after the kind stay zero. A folder transfer passes size 0 and kind 1, because each item
// announces its own size later.
QByteArray MakeTransferHeader(uint32_t refNum, uint32_t dataSize, uint16_t kind) {
    QByteArray header(int(Flat::kTransferHeaderSize), '\0');
    PutU32BE(header.data(), kVTXF);
    PutU32BE(header.data() + 4, refNum);
    PutU32BE(header.data() + 8, dataSize);
    PutU16BE(header.data() + 12, kind);
    return header;
}

// --- type and creator codes -------------------------------------------------------------------------------

void UFileSys::GetTypeAndCreatorCode(const QString& name, uint32_t& type, uint32_t& creator) {
    // The defaults are set before the lookup, so each early return and an unknown extension still
    // leave both codes filled.
    type = FourCC("BINA");
    creator = FourCC("dosa");
    const QByteArray bytes = name.toUtf8();
    // The last dot decides: "a.tar.zip" is looked up as ZIP.
    const qsizetype dot = bytes.lastIndexOf('.');
    if (dot < 0) return;
    const QByteArray ext = bytes.mid(dot + 1).left(15).toUpper();
    // Longer extensions keep the defaults: "photo.jpg" becomes JPEG, while "photo.jpeg" stays
    // BINA.
    if (ext.isEmpty() || ext.size() > 3) return;
    for (const SExtensionRow& row : kExtensionTable) {
        // Splitting the row compares whole words, so "PP" does not match the row holding "CPP".
        const QList<QByteArray> names = QByteArray(row.extensions).split(' ');
        if (names.contains(ext)) {
            type = FourCC(row.type);
            creator = FourCC(row.creator);
            return;
        }
    }
}

// --- flatten ----------------------------------------------------------------------------------------------

void UFileSys::StartFlatten(CMyLocalFile* ref) {
    if (!ref) __Fail(1, 2);
    if (ref->fFd >= 0 || ref->fFlatten) __Fail(1, 3);
    const int fd = ::open(QFile::encodeName(ref->fPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailErrno();
    ref->fFd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) FailAndClose(ref, errno);
    // Opening a directory read-only succeeds, so it has to be refused here. Anything else that is
    // not a regular file gets the same error.
    if (!S_ISREG(st.st_mode)) FailAndClose(ref, EISDIR);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    const uint64_t size = uint64_t(st.st_size);

    // The information fork names the file by the last component of its path, cut to 63 bytes.
    const QString fileName = QFileInfo(ref->fPath).fileName();
    QByteArray name = fileName.toUtf8().left(int(Flat::kMaxInfoName));
    uint32_t type = 0, creator = 0;
    GetTypeAndCreatorCode(fileName, type, creator);
    const uint32_t infoSize = Flat::kInfoForkFixedSize + uint32_t(name.size());
    // The whole stream must be expressible in the 32-bit sizes of the format.
    if (size + infoSize + Flat::kOverhead > 0xFFFFFFFFull) {
        ref->Close();
        __Fail(1, FileErr::TooLarge);
    }

    // The state is built aside and handed to `ref` as the last step, so IsFlattening and
    // GetFlattenSize never see a half-filled prefix.
    auto state = std::make_unique<CMyLocalFile::FlattenState>();
    QByteArray& p = state->prefix;
    // The zero fill matters for fields not set below: ProcessUnflatten refuses a fork header whose
    // four bytes at offset 4 are not zero.
    p.fill('\0', int(Flat::kFileHeaderSize + Flat::kForkHeaderSize + infoSize + Flat::kForkHeaderSize));
    char* b = p.data();
    PutU32BE(b, kFILP);
    PutU16BE(b + 4, 1);
    PutU16BE(b + 22, 2);
    char* fork = b + Flat::kFileHeaderSize;
    PutU32BE(fork, kINFO);
    PutU32BE(fork + 12, infoSize);
    char* info = fork + Flat::kForkHeaderSize;
    PutU32BE(info, kMWIN);
    PutU32BE(info + 4, type);
    PutU32BE(info + 8, creator);
    PutU16BE(info + 70, uint16_t(name.size()));
    std::memcpy(info + 72, name.constData(), size_t(name.size()));
    // The comment length after the name stays 0.
    char* data = info + infoSize;
    PutU32BE(data, kDATA);
    // The size check above guarantees that this cast loses nothing.
    state->dataSize = uint32_t(size);
    PutU32BE(data + 12, state->dataSize);
    ref->fFlatten = std::move(state);
}

// The record is read before the file is opened, so a bad one leaves `ref` untouched. For a
// 1000-byte file and a record saying 300, the stream carries 700 bytes from offset 300. A record
// saying 1200 is cut to 1000 and leaves an empty data fork.
void UFileSys::ResumeFlatten(CMyLocalFile* ref, const QByteArray& record) {
    uint32_t present = 0;
    int16_t error = 0;
    if (!ReadResumeRecord(record, present, &error)) __Fail(1, error);
    StartFlatten(ref);
    CMyLocalFile::FlattenState& s = *ref->fFlatten;
    const uint32_t full = s.dataSize;
    s.dataStart = std::min<uint64_t>(present, full);
    s.dataSize = present < full ? full - present : 0;
    // The prefix ends with the data fork header, whose last four bytes are the fork's size.
    // Without this the header would still announce the whole file.
    PutU32BE(s.prefix.data() + s.prefix.size() - 4, s.dataSize);
}

// Headers plus the data still to be sent, so after ResumeFlatten it is smaller than for the whole
// file. StartFlatten's limit keeps the sum within 32 bits.
uint32_t UFileSys::GetFlattenSize(CMyLocalFile* ref) {
    if (!ref || !ref->fFlatten) return 0;
    return uint32_t(ref->fFlatten->prefix.size()) + ref->fFlatten->dataSize;
}

bool UFileSys::IsFlattening(CMyLocalFile* ref) {
    return ref && ref->fFlatten;
}

// Returns the number of bytes produced, which is below `size` only when the stream ends, and 0
// after that. One call can cross from the prefix into the data: with a 200-byte prefix and a
// 512-byte buffer, the first call copies 200 bytes and reads up to 312 from the file.
uint32_t UFileSys::ProcessFlatten(CMyLocalFile* ref, void* buffer, uint32_t size) {
    if (!ref || !ref->fFlatten) __Fail(1, 2);
    CMyLocalFile::FlattenState& s = *ref->fFlatten;
    auto* out = static_cast<char*>(buffer);
    uint32_t written = 0;
    const auto prefixSize = uint64_t(s.prefix.size());
    if (s.position < prefixSize && size > 0) {
        const auto n = uint32_t(std::min<uint64_t>(prefixSize - s.position, size));
        std::memcpy(out, s.prefix.constData() + s.position, n);
        s.position += n;
        written += n;
    }
    while (written < size && s.position < prefixSize + s.dataSize) {
        const uint64_t inData = s.position - prefixSize;
        const auto want = uint32_t(std::min<uint64_t>(size - written, s.dataSize - inData));
        // A short read is no error: the loop asks again from the advanced position.
        const ssize_t n = ::pread(ref->fFd, out + written, want, off_t(s.dataStart + inData));
        if (n < 0) {
            if (errno == EINTR) continue;
            FailErrno();
        }
        // A file that shrank while it was sent cannot fill its announced size.
        if (n == 0) __Fail(1, FileErr::Incomplete);
        s.position += uint64_t(n);
        written += uint32_t(n);
    }
    return written;
}

// --- unflatten --------------------------------------------------------------------------------------------

namespace {

// Opens nothing; it checks that `ref` exists and is still closed. The path overloads call it
// before OpenPath, which dereferences `ref`.
void OpenForUnflatten(CMyLocalFile* ref) {
    if (!ref) __Fail(1, 2);
    if (ref->IsOpen()) __Fail(1, 3);
}

// A descriptor handed to us is ours to close, whatever happens.
void CheckAdopted(CMyLocalFile* ref, int fd) {
    if (!ref || ref->IsOpen() || fd < 0) {
        if (fd >= 0) ::close(fd);
        // Raises the specific error for a null or already open `ref`. The line after it is reached
        // only when the descriptor itself was negative.
        OpenForUnflatten(ref);
        __Fail(1, 2);
    }
}

int OpenPath(const CMyLocalFile* ref) {
    // Without O_CREAT the file must exist already; a missing one raises the system error.
    const int fd = ::open(QFile::encodeName(ref->Path()).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) FailErrno();
    return fd;
}

} // namespace

void UFileSys::StartUnflatten(CMyLocalFile* ref) {
    OpenForUnflatten(ref);
    StartUnflatten(ref, OpenPath(ref));
}

void UFileSys::StartUnflatten(CMyLocalFile* ref, int fd) {
    CheckAdopted(ref, fd);
    ref->fFd = fd;
    // The base stays 0, so the data fork is written from the start of the file. Nothing is
    // truncated: older bytes beyond the new end remain and make IsUnflattenComplete return false.
    ref->fUnflatten = std::make_unique<CMyLocalFile::UnflattenState>();
}

QByteArray UFileSys::ResumeUnflatten(CMyLocalFile* ref) {
    OpenForUnflatten(ref);
    return ResumeUnflatten(ref, OpenPath(ref));
}

// The size on disk becomes both the write base and the offset in the returned record. With 5000
// bytes present, the record says 5000 and the first data byte received goes to offset 5000.
QByteArray UFileSys::ResumeUnflatten(CMyLocalFile* ref, int fd) {
    CheckAdopted(ref, fd);
    ref->fFd = fd;
    uint64_t size = 0;
    try {
        size = FileSizeOf(fd);
    } catch (...) {
        ref->Close();
        throw;
    }
    // The resume record has only 32 bits for the offset.
    if (size > 0xFFFFFFFFull) {
        ref->Close();
        __Fail(1, FileErr::TooLarge);
    }
    auto state = std::make_unique<CMyLocalFile::UnflattenState>();
    state->base = size;
    ref->fUnflatten = std::move(state);
    return MakeResumeRecord(uint32_t(size));
}

// True means that the bytes were consumed, not that the file is complete; IsUnflattenComplete
// answers that. False is returned only for an empty chunk.
bool UFileSys::ProcessUnflatten(CMyLocalFile* ref, const void* data, uint32_t size) {
    if (!ref || !ref->fUnflatten) __Fail(1, 2);
    if (size == 0) return false;
    CMyLocalFile::UnflattenState& s = *ref->fUnflatten;
    const auto* in = static_cast<const uint8_t*>(data);
    uint32_t pos = 0;
    while (pos < size) {
        const uint32_t avail = size - pos;
        switch (s.section) {
        case CMyLocalFile::UnflattenState::FileHeader: {
            // Takes only what the header still lacks. If its 24 bytes arrive as 10 and 14, the
            // first call stores 10 and leaves the section unchanged, and the second completes it.
            const uint32_t n = std::min<uint32_t>(avail, Flat::kFileHeaderSize - s.offset);
            std::memcpy(s.fileHeader.data() + s.offset, in + pos, n);
            s.offset += n;
            pos += n;
            if (s.offset < Flat::kFileHeaderSize) break;
            if (GetU32BE(s.fileHeader.data()) != kFILP) __Fail(1, 8);
            if (GetU16BE(s.fileHeader.data() + 4) != 1) __Fail(1, 7);
            s.section = CMyLocalFile::UnflattenState::ForkHeader;
            s.offset = 0;
            break;
        }
        case CMyLocalFile::UnflattenState::ForkHeader: {
            const uint32_t n = std::min<uint32_t>(avail, Flat::kForkHeaderSize - s.offset);
            std::memcpy(s.forkHeader.data() + s.offset, in + pos, n);
            s.offset += n;
            pos += n;
            if (s.offset < Flat::kForkHeaderSize) break;
            if (GetU32BE(s.forkHeader.data() + 4) != 0) {
                qWarning("UFileSys::ProcessUnflatten - unknown compression type");
                __Fail(1, 8);
            }
            s.forkType = GetU32BE(s.forkHeader.data());
            s.forkSize = GetU32BE(s.forkHeader.data() + 12);
            if (s.forkType == kDATA) {
                // One data fork per file: a second would overwrite the first.
                if (s.hasData) __Fail(1, FileErr::DamagedStream);
                // A fork that does not end exactly at the announced size started elsewhere than asked
                // (or belongs to another file): none of it is written.
                if (s.hasFileSize && s.base + s.forkSize != s.fileSize) __Fail(1, FileErr::DoesNotFit);
                // Set by the header rather than by the first byte, so an empty data fork counts as
                // received and an empty file can be complete.
                s.hasData = true;
                s.dataSize = s.forkSize;
            }
            s.section = CMyLocalFile::UnflattenState::ForkBytes;
            s.offset = 0;
            break;
        }
        case CMyLocalFile::UnflattenState::ForkBytes: {
            // For an empty fork this is 0: no input is consumed, the comparison below returns to
            // ForkHeader, and the loop reads the same byte as the start of the next header.
            const uint32_t n = std::min<uint32_t>(avail, s.forkSize - s.offset);
            if (s.forkType == kDATA) {
                uint32_t done = 0;
                while (done < n) {
                    const ssize_t w =
                        ::pwrite(ref->fFd, in + pos + done, n - done, off_t(s.base + s.offset + done));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        FailErrno();
                    }
                    done += uint32_t(w);
                }
                s.dataWritten += n;
            } else if (s.forkType == kINFO) {
                // Bytes past the limit are consumed but not stored. With 592 as the limit, a
                // 200-byte piece at offset 500 adds 92 bytes.
                const uint32_t keep =
                    s.offset < Flat::kMaxKeptInfoFork ? std::min(n, Flat::kMaxKeptInfoFork - s.offset) : 0;
                s.info.append(reinterpret_cast<const char*>(in + pos), int(keep));
                s.hasInfo = true;
            }
            // Any other fork (a resource fork) is consumed and dropped.
            s.offset += n;
            pos += n;
            if (s.offset == s.forkSize) {
                s.section = CMyLocalFile::UnflattenState::ForkHeader;
                s.offset = 0;
            }
            break;
        }
        }
    }
    return true;
}

// Drops the state along with the descriptor, so completeness and the counters must be queried
// before this call.
void UFileSys::StopUnflatten(CMyLocalFile* ref) {
    if (ref) ref->Close();
}

// Counts only bytes written since the start or resume; the base offset is not included.
uint64_t UFileSys::GetUnflattenDataWritten(CMyLocalFile* ref) {
    return ref && ref->fUnflatten ? ref->fUnflatten->dataWritten : 0;
}

// Returns false until the data fork's header has been read. After a resume the size is that of the
// remaining part, not of the whole file.
bool UFileSys::GetUnflattenDataSize(CMyLocalFile* ref, uint32_t& size) {
    size = 0;
    if (!ref || !ref->fUnflatten || !ref->fUnflatten->hasData) return false;
    size = ref->fUnflatten->dataSize;
    return true;
}

uint64_t UFileSys::GetUnflattenBaseOffset(CMyLocalFile* ref) {
    return ref && ref->fUnflatten ? ref->fUnflatten->base : 0;
}

// Must come after the unflatten has started and before the data fork's header. ProcessUnflatten
// then accepts only a fork that ends at this size: with a base of 300 and a size of 1000, exactly
// 700 bytes.
void UFileSys::SetUnflattenFileSize(CMyLocalFile* ref, uint64_t size) {
    if (!ref || !ref->fUnflatten) __Fail(1, 2);
    CMyLocalFile::UnflattenState& s = *ref->fUnflatten;
    // Known before the data fork arrives, or not at all: a fork already written was never checked.
    if (s.hasData) __Fail(1, 3);
    s.hasFileSize = true;
    s.fileSize = size;
    // A partial file longer than the whole file cannot be the start of it.
    if (s.base > size) __Fail(1, FileErr::DoesNotFit);
}

bool UFileSys::IsUnflattenComplete(CMyLocalFile* ref) {
    if (!ref || !ref->fUnflatten || ref->fFd < 0) return false;
    const CMyLocalFile::UnflattenState& s = *ref->fUnflatten;
    if (!s.hasData || s.dataWritten != s.dataSize) return false;
    if (s.hasFileSize && s.base + s.dataSize != s.fileSize) return false;
    struct stat st {};
    // The size on disk is checked as well as the counters, which cannot notice leftover bytes
    // behind the data. A failing fstat counts as incomplete instead of raising an error.
    return ::fstat(ref->fFd, &st) == 0 && uint64_t(st.st_size) == s.base + s.dataSize;
}

// --- resume records ---------------------------------------------------------------------------------------

QByteArray UFileSys::MakeResumeRecord(uint32_t dataSize) {
    QByteArray record(int(Flat::kResumeRecordSize), '\0');
    char* b = record.data();
    PutU32BE(b, kRFLT);
    PutU16BE(b + 4, 1);
    // The count says two forks, and only the data fork's entry follows.
    PutU16BE(b + 40, 2);
    PutU32BE(b + 42, kDATA);
    PutU32BE(b + 46, dataSize);
    return record;
}

// Reports a bad record through the return value and `error` instead of raising. A valid record
// without a DATA entry returns true with size 0, which makes ResumeFlatten send from the
// beginning.
bool UFileSys::ReadResumeRecord(const QByteArray& record, uint32_t& dataSize, int16_t* error) {
    dataSize = 0;
    auto fail = [error](int16_t code) {
        if (error) *error = code;
        return false;
    };
    // The fixed part is 42 bytes, ending with the entry count at offset 40.
    if (record.size() < 42) return fail(2);
    const char* b = record.constData();
    if (GetU32BE(b) != kRFLT) return fail(8);
    if (GetU16BE(b + 4) != 1) return fail(7);
    const uint16_t count = GetU16BE(b + 40);
    for (uint32_t i = 0; i < count; ++i) {
        const qsizetype at = 42 + qsizetype(i) * 16;
        // The count may exceed the entries present, as in the records made above. A second entry
        // would start at 58 and need 74 bytes; a shorter record ends the search without an error.
        if (at + 16 > record.size()) break;
        if (GetU32BE(b + at) == kDATA) {
            dataSize = GetU32BE(b + at + 4);
            break;
        }
    }
    return true;
}
