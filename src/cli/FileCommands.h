#pragma once
// The terminal client's file commands (ls, cd, get, put...) register themselves from FileCommands.cpp;
// the program's options reach them here.

#include <QByteArray>
#include <QList>
#include <QString>

class CliContext;
class CliFilesFrontEnd;

namespace CliFiles {
// --downloads: the folder downloads go to instead of the client home's "Downloads".
void SetDownloadFolder(const QString& folder);
// For the other command files of the file area: the files front end, installed on the session (with the
// download folder set), and a path typed by the user as folder names from the root (relative to the
// current folder unless it starts with "/"); false and `error` when a name is too long.
CliFilesFrontEnd& FrontEnd(CliContext& ctx);
bool ResolvePath(const QString& text, QList<QByteArray>& names, QString& error);
} // namespace CliFiles
