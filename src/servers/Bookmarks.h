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

    // Reads a bookmark image: fewer than 6 bytes, or fewer than the whole image, fail 1/9; another magic
    // fails 1/8; another version answers false and leaves `out` empty.
    static bool Parse(const QByteArray& image, SMyBookmark& out);
    // Reads the file at `path` (at most the image's size) and parses it.
    static bool Read(const QString& path, SMyBookmark& out);
    // True for a file the program opens as a bookmark: its name ends in ".vbm" (any case).
    static bool IsBookmarkName(const QString& path);
};
