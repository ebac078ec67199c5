#pragma once
// Bookmark files (".vbm"): 461 bytes that remember how to reach one server, and what the program does
// with the documents and vantrel: URLs it is given.

#include <QByteArray>
#include <QString>

struct SMyBookmark {
    QByteArray address; // at most 256 bytes: host or dotted address, optionally ":port"
    QByteArray login;   // at most 32 bytes
    QByteArray password;
    bool secure = false; // use the secured login
};

class UBookmarkFile {
public:
    static constexpr int kSize = 461;
    static constexpr int kVersion = 1;
    // The address's length is read from one byte: a written address holds at most what it can say.
    static constexpr int kMaxAddress = 255;

    // Reads a bookmark image: fewer than 6 bytes, or fewer than the whole image, fail 1/9; another magic
    // fails 1/8; another version answers false and leaves `out` empty.
    static bool Parse(const QByteArray& image, SMyBookmark& out);
    // The 461-byte image: login and password cut to 32 bytes, the address to kMaxAddress.
    static QByteArray Image(const SMyBookmark& bookmark);
    // Replaces the file at `path` with the image as a whole: written to a temporary file beside it,
    // flushed to disk, then renamed over it. A failure leaves the old file and raises the error.
    static void Write(const QString& path, const SMyBookmark& bookmark);
    // Reads the file at `path` (at most the image's size) and parses it.
    static bool Read(const QString& path, SMyBookmark& out);
    // True for a file the program opens as a bookmark: its name ends in ".vbm" (any case).
    static bool IsBookmarkName(const QString& path);
};
