#pragma once
// The desktop's URL-scheme registration and URL opener (freedesktop .desktop files and xdg-open).

#include <QByteArray>
#include <QString>

#include <functional>

namespace DesktopIntegration {

// Makes the desktop open `scheme:` URLs with this program: writes (or rewrites when it differs)
// "<applications>/<scheme>-url-handler.desktop" with MimeType x-scheme-handler/<scheme>, where
// <applications> is $XDG_DATA_HOME/applications (default ~/.local/share/applications). False when the
// scheme is not a plain scheme name or the file cannot be written.
bool RegisterUrlScheme(const QByteArray& scheme);
bool RegisterUrlSchemeIn(const QString& applicationsDir, const QByteArray& scheme,
                         const QString& programPath);

// The .desktop entry text for `programPath` handling `scheme`.
QByteArray DesktopEntryText(const QByteArray& scheme, const QString& programPath);

// The program a .desktop entry's Exec key starts (its first word, quoting undone); empty when none.
QString DesktopEntryProgram(const QByteArray& entryText);

// Whether a .desktop file in one of `applicationsDirs` handles `scheme:` URLs with a program that still
// exists (an absolute path to an executable file, or a name found on PATH).
bool HasLiveUrlHandler(const QStringList& applicationsDirs, const QByteArray& scheme);
// The desktop's folders of .desktop files: $XDG_DATA_HOME/applications, then those under $XDG_DATA_DIRS.
QStringList ApplicationsDirs();
// What a start does: registers this program only when no live handler of `scheme:` is registered, so a
// run of another copy (a test build, say) never takes the links over. True when a handler is in place.
bool RegisterUrlSchemeIfMissing(const QByteArray& scheme);

// Hands `target` (a URL or local path) to the desktop's opener, without a shell. False when it cannot be
// started, or when the text would read as an option of the opener (it starts with '-') or is empty.
bool Open(const QByteArray& target);

// Replaces the opener (tests); an empty function restores xdg-open.
using Opener = std::function<bool(const QByteArray& target)>;
void SetOpener(Opener opener);

// This program's own path.
QString ProgramPath();

} // namespace DesktopIntegration
