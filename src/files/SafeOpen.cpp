/*
 * Judges a local file by opening it and looking at its kind, permission bits and first four bytes,
 * then at its name's suffix, and last at its MIME type. The first check that objects ends the
 * function with false, and true is returned only when none did. The two tables above the function
 * hold the suffixes and MIME types that count as runnable.
 */
#include "files/SafeOpen.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the desktop runs, installs or hands to an interpreter rather than showing.
const char* const kRunnableSuffixes[] = {
    "desktop", "appimage", "sh",       "bash", "csh", "ksh",     "zsh",     "fish",       "py",
    "pyw",     "pl",       "rb",       "php",  "jar", "exe",     "com",     "bat",        "cmd",
    "msi",     "run",      "bin",      "deb",  "rpm", "snap",    "flatpak", "flatpakref", "flatpakrepo",
    "scr",     "ps1",      "vbs",      "vbe",  "wsf", "command", "tool",    "app",        "lnk",
    "url",     "webloc",   "kdesktop", "apk",  "elf", "so",      "x86_64",  "run"};

// MIME types (and everything deriving from them) that mean a program or a launcher.
const char* const kRunnableMimes[] = {"application/x-executable",
                                      "application/x-sharedlib",
                                      "application/x-pie-executable",
                                      "application/x-shellscript",
                                      "application/x-desktop",
                                      "application/x-ms-dos-executable",
                                      "application/x-msdownload",
                                      "application/x-msi",
                                      "application/vnd.appimage",
                                      "application/x-iso9660-appimage",
                                      "application/x-executable-script",
                                      "application/x-java-archive",
                                      "application/x-perl",
                                      "text/x-python",
                                      "application/x-ruby",
                                      "application/x-csh",
                                      "application/x-sh",
                                      "application/x-deb",
                                      "application/x-rpm",
                                      "application/vnd.flatpak",
                                      "application/vnd.flatpak.ref",
                                      "application/x-ms-shortcut",
                                      "application/x-mswinurl"};

} // namespace

bool IsSafeToOpenLocalFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_NONBLOCK keeps a named pipe without a writer from blocking the caller here.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    char head[4] = {};
    // Asked of the open descriptor rather than the path, so the mode and the bytes read below
    // belong to the same file. Directories, pipes and devices are never read.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    // An empty file gives got == 0 and goes on: it has no signature, but its mode, name and type
    // still count.
    if (!regular || got < 0) return false;
    // One execute bit is enough, whoever it is for: mode 0644 passes, 0744 and 0645 do not.
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
    // The literal is in two pieces because 'E' is a hex digit and would otherwise be read as part
    // of the \x escape.
    if (got >= 4 && std::memcmp(head,
                                "\x7F"
                                "ELF",
                                4) == 0)
        return false;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return false;
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return false; // DOS and Windows programs
    // Only the text after the last dot counts, so "notes.txt.SH" gives "sh"; the table is in lower
    // case.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* s : kRunnableSuffixes)
        if (suffix == QLatin1String(s)) return false;
    const QMimeDatabase db;
    // The first lookup weighs name and content together, the second content alone, so a
    // harmless-looking name does not hide what the bytes say.
    for (const QMimeType& type : {db.mimeTypeForFile(path, QMimeDatabase::MatchDefault),
                                  db.mimeTypeForFile(path, QMimeDatabase::MatchContent)})
        for (const char* m : kRunnableMimes)
            if (type.inherits(QLatin1String(m))) return false;
    return true;
}
