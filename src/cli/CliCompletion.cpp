/*
 * Works out what Tab does with the text before the cursor: replace the current word, list the
 * choices, or nothing. The word is located first, with special treatment for an argument that
 * takes the rest of the line; candidates then come from the command table or from the completer
 * registered for the command, and are filtered and written back quoted or escaped as needed. Local
 * and remote paths share one matching routine and differ in the function that lists a folder. The
 * remote one answers from listings already held and may start a fetch, whose result serves a later
 * Tab.
 */
#include "cli/CliCompletion.h"

#include "base/UError.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliShellText.h"
#include "cli/FileCommands.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "platform/ClientHome.h"

#include <QDir>

#include <algorithm>
#include <map>

namespace {

// Built on first use, so registrars here and in other source files can run in any order at program
// start.
std::map<QString, CliCompleter>& Completers() {
    static std::map<QString, CliCompleter> completers;
    return completers;
}

using STreeEntry = CliCompletion::STreeEntry;
using SFolderEntries = std::optional<std::vector<STreeEntry>>;

std::vector<STreeEntry> Entries(const std::vector<SMyFileItem>& items, bool foldersOnly) {
    std::vector<STreeEntry> out;
    for (const SMyFileItem& item : items) {
        if (foldersOnly && !item.IsFolder()) continue;
        out.push_back({MacToQString(item.name), item.IsFolder()});
    }
    return out;
}

// The items of a folder of the file area when its listing is at hand (its view, else the cache).
std::optional<std::vector<SMyFileItem>> ItemsAtHand(CMyFiles& files, const QByteArray& path) {
    // A view that is not listed yet, or is marked as changed, is passed over in favour of the
    // cache.
    if (const CMyFileListModel* view = files.FindFolder(path); view && view->IsListed() && !view->IsChanged())
        return view->Items();
    QByteArray cached;
    if (!files.Cache().GetUnchanged(path, cached)) return std::nullopt;
    try {
        TFieldDataPtr fields(UFieldData::NewFromBytes(cached.constData(), unsigned(cached.size())));
        // Cached bytes that cannot be read count as no listing, so an SError from parsing does not
        // reach the user who pressed Tab.
        return ReadFileList(fields.get());
    } catch (const SError&) {
        return std::nullopt;
    }
}

// The entries of a folder of the file area from the listings at hand. Without its listing, the nearest
// folder on its way that is known to exist is listed in the background, so that each later Tab gets a
// level further; a name the listings say is no folder asks for nothing (a refused listing would print an
// error the user never asked for).
SFolderEntries RemoteFolder(CliContext& ctx, const QString& folderText, bool foldersOnly) {
    CMyApplication& app = ctx.App();
    if (!app.IsConnected()) return std::nullopt;
    QList<QByteArray> names;
    QString error;
    // The error text is dropped on purpose: a path that does not resolve just completes to
    // nothing.
    if (!CliFiles::ResolvePath(folderText, names, error)) return std::nullopt;
    CMyFiles& files = app.Files();
    if (const auto items = ItemsAtHand(files, CliFiles::PathData(names))) return Entries(*items, foldersOnly);
    // For a/b/c this looks for the listing of a/b, then of a, then of the root. If the listing of
    // a is at hand and shows b as a folder, `known` is 1 and a/b is fetched. If none is at hand,
    // or the root itself is wanted, `known` ends at -1 and the root is fetched.
    qsizetype known = names.size() - 1; // the deepest folder whose parent's listing is at hand
    for (; known >= 0; --known) {
        const auto parent = ItemsAtHand(files, CliFiles::PathData(names.mid(0, known)));
        if (!parent) continue;
        const bool isFolder = std::any_of(parent->begin(), parent->end(), [&](const SMyFileItem& item) {
            return item.name == names[known] && item.IsFolder();
        });
        if (!isFolder) return std::nullopt;
        break;
    }
    const QByteArray path = CliFiles::PathData(names.mid(0, known + 1));
    // Repeated Tabs do not ask again while a listing task for this path is found.
    if (!files.SearchGetFileListTask(path)) {
        CliFiles::FrontEnd(ctx);
        app.RunGuarded([&] { files.DoOpenFolder(path, true); });
    }
    return std::nullopt;
}

SFolderEntries LocalFolder(const QString& folderText, bool foldersOnly) {
    const QDir dir(folderText.isEmpty() ? QStringLiteral(".") : folderText);
    if (!dir.exists()) return std::nullopt;
    // Hidden entries are included here because TreePath decides whether names starting with a dot
    // are offered.
    QDir::Filters filters = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    if (!foldersOnly) filters |= QDir::Files;
    std::vector<STreeEntry> out;
    for (const QFileInfo& info : dir.entryInfoList(filters, QDir::Name))
        out.push_back({info.fileName(), info.isDir()});
    return out;
}

std::vector<SCliCandidate> LocalPath(const QString& typed, bool foldersOnly) {
    return CliCompletion::TreePath(typed,
                                   [&](const QString& folder) { return LocalFolder(folder, foldersOnly); });
}

// Completers by the positional argument they complete.
CliCompleter
ByArgument(std::vector<std::function<std::vector<SCliCandidate>(CliContext&, const QString&)>> each) {
    return [each = std::move(each)](CliContext& ctx, int argument, const QString& typed) {
        // Arguments beyond the list, such as a third one for `get`, and empty slots complete to
        // nothing.
        if (argument < 0 || size_t(argument) >= each.size() || !each[size_t(argument)])
            return std::vector<SCliCandidate>{};
        return each[size_t(argument)](ctx, typed);
    };
}

// These wrappers give the path and user functions the exact signature ByArgument stores; a default
// argument such as the one of RemotePath is lost when it is called through a pointer.
std::vector<SCliCandidate> AnyRemote(CliContext& ctx, const QString& typed) {
    return CliCompletion::RemotePath(ctx, typed);
}
std::vector<SCliCandidate> RemoteFolderPath(CliContext& ctx, const QString& typed) {
    return CliCompletion::RemotePath(ctx, typed, true);
}
std::vector<SCliCandidate> AnyLocal(CliContext&, const QString& typed) {
    return LocalPath(typed, false);
}
std::vector<SCliCandidate> LocalFolderPath(CliContext&, const QString& typed) {
    return LocalPath(typed, true);
}
std::vector<SCliCandidate> User(CliContext& ctx, const QString& typed) {
    return CliCompletion::UserName(ctx, typed);
}

// The position in each list is the argument number, so `put` completes a local path first and a
// remote folder second, while `get` does the reverse.
const CliCompleterRegistrar kBuiltInCompleters({
    {QStringLiteral("msg"), ByArgument({&User})},
    {QStringLiteral("info"), ByArgument({&User})},
    {QStringLiteral("chat"), ByArgument({&User})},
    {QStringLiteral("kick"), ByArgument({&User})},
    {QStringLiteral("ls"), ByArgument({&RemoteFolderPath})},
    {QStringLiteral("cd"), ByArgument({&RemoteFolderPath})},
    {QStringLiteral("mkdir"), ByArgument({&RemoteFolderPath})},
    {QStringLiteral("get"), ByArgument({&AnyRemote, &AnyLocal})},
    {QStringLiteral("getdir"), ByArgument({&RemoteFolderPath, &LocalFolderPath})},
    {QStringLiteral("put"), ByArgument({&AnyLocal, &RemoteFolderPath})},
    {QStringLiteral("putdir"), ByArgument({&LocalFolderPath, &RemoteFolderPath})},
    {QStringLiteral("rm"), ByArgument({&AnyRemote})},
    {QStringLiteral("stat"), ByArgument({&AnyRemote})},
    {QStringLiteral("setinfo"), ByArgument({&AnyRemote})},
    {QStringLiteral("mv"), ByArgument({&AnyRemote, &RemoteFolderPath})},
    {QStringLiteral("alias"), ByArgument({&AnyRemote, &RemoteFolderPath})},
});

} // namespace

CliCompleterRegistrar::CliCompleterRegistrar(std::vector<std::pair<QString, CliCompleter>> completers) {
    for (auto& [command, completer] : completers)
        Completers()[command.toLower()] = std::move(completer);
}

std::vector<SCliCandidate> CliCompletion::TreePath(
    const QString& typed,
    const std::function<std::optional<std::vector<STreeEntry>>(const QString&)>& listFolder) {
    // "Docs/Re" splits into the folder "Docs/" and the start "Re", so an entry "Read me.txt" gives
    // the word "Docs/Read me.txt". Without a slash the index is -1, which makes the folder empty
    // and the start the whole text.
    const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
    const QString folder = typed.left(slash + 1);
    const QString start = typed.mid(slash + 1);
    const std::optional<std::vector<STreeEntry>> entries = listFolder(folder);
    if (!entries) return {};
    std::vector<SCliCandidate> out;
    for (const STreeEntry& entry : *entries) {
        // A name with a slash cannot be written as a path; hidden names only when asked for.
        if (entry.name.isEmpty() || entry.name.contains(QLatin1Char('/'))) continue;
        if (entry.name.startsWith(QLatin1Char('.')) && !start.startsWith(QLatin1Char('.'))) continue;
        // Case is ignored here; Complete later prefers the words that match it exactly.
        if (!entry.name.startsWith(start, Qt::CaseInsensitive)) continue;
        const QString tail = entry.isFolder ? QStringLiteral("/") : QString();
        out.push_back({folder + entry.name + tail, entry.name + tail, !entry.isFolder});
    }
    return out;
}

std::vector<SCliCandidate> CliCompletion::RemotePath(CliContext& ctx, const QString& typed,
                                                     bool foldersOnly) {
    return TreePath(typed, [&](const QString& folder) { return RemoteFolder(ctx, folder, foldersOnly); });
}

std::vector<SCliCandidate> CliCompletion::UserName(CliContext& ctx, const QString& typed) {
    const CMyUserListView& users = ctx.App().GetUserListView();
    std::vector<SCliCandidate> out;
    for (int row = 0; row < users.GetItemCount(); ++row) {
        const QString name = MacToQString(users.GetRow(row)->name);
        if (name.isEmpty() || !name.startsWith(typed, Qt::CaseInsensitive)) continue;
        // Two users with the same name must give one candidate, or the name would count as
        // ambiguous and get no closing blank.
        if (std::none_of(out.begin(), out.end(), [&](const SCliCandidate& c) { return c.word == name; }))
            out.push_back({name, name, true});
    }
    return out;
}

namespace {

// A command's last argument that takes the rest of the line is read as typed (unless it is one quoted
// word): completed, it is written as it is, not escaped, and blanks do not end it. False when there is
// nothing to complete (text after a closed quote).
bool TakeRestOfLine(const QString& beforeCursor, CliShellText::SCurrentWord& current, bool& asTyped) {
    asTyped = false;
    if (current.index == 0) return true;
    const CliCommand* command = CliCommandTable::Find(current.before.first());
    if (!command || !command->lastTakesRest || command->maxArgs <= 0 || current.index < command->maxArgs)
        return true;
    // With maxArgs 2, "msg Bob hello wor" has its cursor in word 3, so the argument starts where
    // word 2, "hello", does. The words before it are cut back to "msg" and "Bob", and the text to
    // complete becomes "hello wor".
    const qsizetype start =
        current.index == command->maxArgs ? current.start : current.starts[command->maxArgs];
    const QString rest = beforeCursor.mid(start);
    current.before = current.before.mid(0, command->maxArgs);
    current.index = command->maxArgs;
    current.start = start;
    if (rest.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        // ReadWord gives false while the quote is open, so `quoted` means the cursor is still
        // inside it. A closed quote leaves nothing to complete, whether or not text follows.
        current.quoted = !CliCommandLine::ReadWord(rest, pos, current.text);
        return pos == rest.size() && current.quoted;
    }
    current.text = rest;
    current.quoted = false;
    asTyped = true;
    return true;
}

} // namespace

CliLineEditor::SCompletion CliCompletion::Complete(CliContext& ctx, const QString& beforeCursor) {
    CliShellText::SCurrentWord current = CliShellText::CurrentWord(beforeCursor);
    bool asTyped = false;
    if (!TakeRestOfLine(beforeCursor, current, asTyped)) return {};
    std::vector<SCliCandidate> candidates;
    if (current.index == 0) {
        for (const CliCommandGroup& group : CliCommandTable::Groups())
            for (const CliCommand& command : group.commands)
                candidates.push_back({command.name, command.name, true});
    } else {
        if (current.text.startsWith(QLatin1String("--"))) return {};
        const auto found = Completers().find(current.before.first().toLower());
        if (found == Completers().end()) return {};
        // Counts the words after the command that are not options: with "get", "--x" and "Docs/a"
        // before the cursor, the current argument is number 1, the second one.
        int argument = 0;
        for (qsizetype i = 1; i < current.before.size(); ++i)
            argument += current.before[i].startsWith(QLatin1String("--")) ? 0 : 1;
        candidates = found->second(ctx, argument, current.text);
    }

    // The words that start as typed; when none does, those that do without regard to case.
    bool caseless = false;
    // With "Readme" and "README" as candidates, "Re" matches only the first and is completed at
    // once; "re" matches neither exactly, so both are kept by the second pass.
    std::vector<SCliCandidate> matching;
    for (const SCliCandidate& c : candidates)
        if (c.word.startsWith(current.text)) matching.push_back(c);
    if (matching.empty()) {
        caseless = true;
        for (const SCliCandidate& c : candidates)
            if (c.word.startsWith(current.text, Qt::CaseInsensitive)) matching.push_back(c);
    }
    if (matching.empty()) return {};

    CliLineEditor::SCompletion out;
    const bool unique = matching.size() == 1;
    QString word;
    if (unique) {
        word = matching.front().word;
    } else {
        QStringList words;
        for (const SCliCandidate& c : matching)
            words << c.word;
        word = CliShellText::CommonPrefix(words, caseless);
    }
    // Several matches replace the word only if their common prefix adds something: "g" grows to
    // "get" for "get" and "getdir", while "m" for "mkdir" and "mv" stays and the choices are
    // listed. A single match is always written, to correct its case or add the blank.
    if (unique || word.size() > current.text.size()) {
        const bool ends = unique && matching.front().complete;
        out.from = current.start;
        // Taken as typed, a word is written as it is, unless a starting quote or blanks at its ends would
        // change how it is read.
        const bool quote =
            current.quoted || (asTyped && (word.startsWith(QLatin1Char('"')) || word.trimmed() != word));
        // The replacement covers the opening quote too. A finished word gets its closing quote and
        // a blank; a folder or a common prefix leaves the quote open, so typing goes on inside it.
        if (quote)
            out.replacement = QLatin1Char('"') + CliShellText::Escape(word, true) +
                              (ends ? QStringLiteral("\" ") : QString());
        else
            out.replacement =
                (asTyped ? word : CliShellText::Escape(word)) + (ends ? QStringLiteral(" ") : QString());
        return out;
    }
    // Reached only when the word could not be extended; `replacement` stays empty then.
    for (const SCliCandidate& c : matching)
        out.choices << c.shown;
    out.choices.sort(Qt::CaseInsensitive);
    return out;
}

QString CliCompletion::HistoryFile() {
    return QDir(ClientHome::DataFolder()).filePath(QStringLiteral("Shell History"));
}
