#pragma once
// The terminal client's file commands (ls, cd, get, put...) register themselves from FileCommands.cpp;
// the program's options reach them here.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CliContext;
class CMyApplication;
class CMyFileListModel;
class CliFilesFrontEnd;
struct SMyFileItem;

namespace CliFiles {
// --downloads: the folder downloads go to instead of the client home's "Downloads".
void SetDownloadFolder(const QString& folder);
// --limit-rate: downloads and uploads each keep to this many bytes per second.
void SetRateLimit(uint64_t bytesPerSecond);
// --retries: how often a cut transfer is tried again (0: it fails at the first cut).
void SetRetries(int retries);
// Gives the session the files front end and the options above; done as the session starts, since
// transfers kept from an earlier run may go on by themselves at login, before any command.
void Install(CliContext& ctx);
// For the other command files of the file area: the files front end, installed on the session (with the
// download folder set), and a path typed by the user as folder names from the root (relative to the
// current folder unless it starts with "/"); false and `error` when a name is too long.
CliFilesFrontEnd& FrontEnd(CliContext& ctx);
bool ResolvePath(const QString& text, QList<QByteArray>& names, QString& error);

// The running file-area command (one at a time, whichever file defines it): BeginCommand numbers it and
// makes Ctrl-C stop the transfer in the foreground; what arrives for an older number does nothing.
// EndCommand retires the running number (call it before Done or Failed); FailCommandLater fails the
// command once the messages the session posted about it (the server's reason) are out.
bool IsCurrentCommand(uint64_t id);
uint64_t BeginCommand(CliContext& ctx);
void EndCommand();
void FailCommandLater(CliContext& ctx, uint64_t id, const QString& text);
// Looks up the item `text` names in its folder's listing and calls `then` with the folder (path data) and
// the entry; a missing item fails command `id`.
void FindFileItem(CliContext& ctx, uint64_t id, const QString& text,
                  std::function<void(const QByteArray& folder, const SMyFileItem& entry)> then);
// Lists the server folder `path` (from the cache when it holds it) and calls `then` with its view; when
// the folder cannot be listed (a refusal), `then` gets none and the refusal is not reported.
void ListFolderIfAllowed(CliContext& ctx, uint64_t id, const QByteArray& path,
                         std::function<void(CMyFileListModel* view)> then);
// Ends command `id` with `text` (nothing when the command is no longer running).
void FinishCommand(CliContext& ctx, uint64_t id, const QString& text);
// Folder names as path data, and as "/a/b" for messages.
QByteArray PathData(const QList<QByteArray>& names);
QString PathText(const QList<QByteArray>& names);
// An item as `ls` prints it.
QString ItemLine(const SMyFileItem& item);
// Makes the folder at `path` (path data) the current one.
void SetCurrentFolder(const QByteArray& path);
} // namespace CliFiles
