#pragma once
// Tab completion in the interactive shell: command names from the command table, and the arguments of
// the commands that registered a completer (user names, paths of the file area...).
//
// A feature registers completers for its commands from its own file, at namespace scope, like its
// commands:
//
//     const CliCompleterRegistrar kNewsCompleters({
//         {QStringLiteral("news"), [](CliContext& ctx, int argument, const QString& typed) {
//              return argument == 0 ? CliCompletion::TreePath(typed, listNewsFolder)
//                                   : std::vector<SCliCandidate>{};
//          }},
//     });
//
// A completer gets the positional argument being typed (0 for the first; words starting with "--" are
// not counted) and what was typed of it, unquoted, and returns the words that may follow. It is called
// while the user waits: it answers from what the session already holds and starts fetching what is
// missing in the background, so that the next Tab finds it.

#include "cli/CliLineEditor.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CliContext;

struct SCliCandidate {
    QString word;         // the whole word, unquoted ("Docs/Read me.txt")
    QString shown;        // what the list of choices shows ("Read me.txt")
    bool complete = true; // false: more may follow it (a folder's "/"), so no blank is added
};

using CliCompleter =
    std::function<std::vector<SCliCandidate>(CliContext& ctx, int argument, const QString& typed)>;

class CliCompleterRegistrar {
public:
    CliCompleterRegistrar(std::vector<std::pair<QString, CliCompleter>> completers);
};

namespace CliCompletion {

// One entry of a folder, for TreePath.
struct STreeEntry {
    QString name;
    bool isFolder = false;
};
// Completes a slash-separated path: `listFolder` gets the folder part of `typed` as typed ("", "Docs/",
// "/a/b/") and gives its entries, or nothing while they are not at hand.
std::vector<SCliCandidate>
TreePath(const QString& typed,
         const std::function<std::optional<std::vector<STreeEntry>>(const QString&)>& listFolder);

// A path of the server's file area, from the current folder or the root, out of the listings at hand;
// a folder not at hand is listed in the background. With `foldersOnly` files are left out.
std::vector<SCliCandidate> RemotePath(CliContext& ctx, const QString& typed, bool foldersOnly = false);
// The names of the users online.
std::vector<SCliCandidate> UserName(CliContext& ctx, const QString& typed);

// What Tab does with the text before the cursor.
CliLineEditor::SCompletion Complete(CliContext& ctx, const QString& beforeCursor);

// The history file of the shell, in the client home's Data folder.
QString HistoryFile();

} // namespace CliCompletion
