#pragma once
// The terminal client's file commands (ls, cd, get, put...) register themselves from FileCommands.cpp;
// the program's options reach them here.

#include <QString>

namespace CliFiles {
// --downloads: the folder downloads go to instead of the client home's "Downloads".
void SetDownloadFolder(const QString& folder);
} // namespace CliFiles
