// The terminal client's file commands: browsing the server's file area, the operations on its items and
// single-file downloads and uploads.
//
// Paths are slash-separated names from the root of the file area, or from the current folder (cd) when
// they do not start with "/"; "." and ".." work as in a shell. Commands that act on an item first look
// it up in its folder's listing (from the cache when the cache still holds it).
#include "cli/FileCommands.h"

#include "base/ByteOrder.h"
#include "base/UError.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFilesFrontEnd.h"
#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "files/UFileSys.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SFilesState {
    std::unique_ptr<CliFilesFrontEnd> frontEnd;
    QList<QByteArray> cwd; // the current folder's names from the root (Mac Roman)
    QString downloads;
    // The running command's number: continuations of an older (finished or cancelled) one do nothing.
    uint64_t command = 0;
    int64_t rateLimit = -1; // --limit-rate in bytes per second; -1 when not given
    int retries = -1;       // --retries; -1 when not given
};

SFilesState& State() {
    static SFilesState state;
    return state;
}

CliFilesFrontEnd& FrontEnd(CliContext& ctx) {
    SFilesState& s = State();
    if (!s.frontEnd) s.frontEnd = std::make_unique<CliFilesFrontEnd>(ctx.FrontEnd());
    CMyFiles& files = ctx.App().Files();
    if (files.FrontEnd() != s.frontEnd.get()) {
        files.SetFrontEnd(s.frontEnd.get());
        if (!s.downloads.isEmpty()) files.SetDownloadFolderOverride(s.downloads);
        if (s.rateLimit >= 0) files.Transfers().SetRateLimits(uint64_t(s.rateLimit), uint64_t(s.rateLimit));
        if (s.retries >= 0) files.Transfers().SetRetriesForRun(s.retries);
    }
    return *s.frontEnd;
}

bool Current(uint64_t id) {
    return State().command == id;
}

// Starts a command: its number, and what Ctrl-C does (a transfer it waits for is stopped; a download
// keeps its partial file for a later resume).
uint64_t Begin(CliContext& ctx) {
    CliFilesFrontEnd& fe = FrontEnd(ctx);
    fe.refusal.clear();
    const uint64_t id = ++State().command;
    ctx.SetCancel([&ctx, id] {
        if (!Current(id)) return;
        ++State().command;
        CliFilesFrontEnd& fe = *State().frontEnd;
        // Its end reaches the command's callback, which no longer reports.
        if (const CMyTaskHandle task = fe.Foreground()) ctx.App().StopTask(task);
        fe.ClearForeground();
    });
    return id;
}

void Finish(CliContext& ctx, uint64_t id, const QString& text = {}) {
    if (!Current(id)) return;
    ++State().command;
    if (!text.isEmpty()) ctx.Out(text);
    ctx.Done();
}

// Fails the command once the messages the session posted about it (the server's text) have been shown,
// so that the report names the server's reason.
void FailCommand(CliContext& ctx, uint64_t id, const QString& text) {
    if (!Current(id)) return;
    QMetaObject::invokeMethod(
        qApp,
        [&ctx, id, text] {
            if (!Current(id)) return;
            ++State().command;
            ctx.Failed(text);
        },
        Qt::QueuedConnection);
}

// The command ends with `task` (see CliContext::TrackTask).
void Track(CliContext& ctx, uint64_t id, CMyTaskHandle task, const QString& doneText) {
    if (!Current(id)) return;
    ++State().command;
    ctx.TrackTask(task, doneText);
}

// Runs a continuation of command `id`; an error it raises fails the command.
void Guard(CliContext& ctx, uint64_t id, const std::function<void()>& step) {
    if (!Current(id)) return;
    try {
        step();
    } catch (const SError& err) {
        FailCommand(ctx, id, QString::fromStdString(UError::GetMessage(err)));
    }
}

// Calls `step` once `task` has ended, unless the command has ended by then.
void AfterTask(CliContext& ctx, uint64_t id, CMyTaskHandle task, std::function<void()> step) {
    ctx.App().GetTaskListView().WhenEnded(
        task.id, [&ctx, id, step = std::move(step)](const SMyTaskEnd&) { Guard(ctx, id, step); });
}

// --- paths

// The folder names `text` leads to, from the current folder or (with a leading "/") from the root;
// false (and `error`) when a name is too long.
bool ResolveNames(const QString& text, QList<QByteArray>& names, QString& error) {
    names = text.startsWith(QLatin1Char('/')) ? QList<QByteArray>() : State().cwd;
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!names.isEmpty()) names.removeLast();
            continue;
        }
        const QByteArray name = QStringToMac(part);
        if (name.size() > 255) {
            error = QStringLiteral("A name is longer than 255 bytes: %1").arg(part);
            return false;
        }
        names.append(name);
    }
    return true;
}

QByteArray PathData(const QList<QByteArray>& names) {
    QByteArray path;
    for (const QByteArray& name : names)
        path = UFileSys::MakePathData(path, name);
    return path;
}

QString PathText(const QList<QByteArray>& names) {
    QStringList parts;
    for (const QByteArray& name : names)
        parts << CliCommandLine::OneLine(MacToQString(name));
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// A four-character code as text; "-" when it is zero.
QString CodeText(uint32_t code) {
    if (code == 0) return QStringLiteral("-");
    QByteArray bytes(4, '\0');
    PutU32BE(bytes.data(), code);
    for (char& c : bytes)
        if (uint8_t(c) < 0x20) c = '.';
    return MacToQString(bytes);
}

// Lists the folder at `path` (from the cache when it holds it) and calls `then` with its view.
void ListFolder(CliContext& ctx, uint64_t id, const QByteArray& path,
                std::function<void(CMyFileListModel&)> then) {
    CliFilesFrontEnd& fe = FrontEnd(ctx);
    CMyFiles& files = ctx.App().Files();
    const int shown = fe.ListingCount(path);
    CMyFileListModel& view = files.DoOpenFolder(path, false);
    if (fe.ListingCount(path) > shown) {
        then(view);
        return;
    }
    const CMyTaskHandle listing = files.ListingTask(path);
    if (!listing) {
        FailCommand(ctx, id, QStringLiteral("The folder could not be listed."));
        return;
    }
    // The listing is shown before its task ends.
    AfterTask(ctx, id, listing, [&ctx, id, path, shown, then = std::move(then)] {
        CMyFileListModel* listed = ctx.App().Files().FindFolder(path);
        if (State().frontEnd->ListingCount(path) > shown && listed)
            then(*listed);
        else
            FailCommand(ctx, id, QStringLiteral("The folder could not be listed."));
    });
}

// Lists the folder at `path` as ListFolder does, for a look that the command can do without: when the
// folder cannot be listed, `then` gets no view, and what the session showed about the refusal (the
// server's text, its error) is dropped, since it is not what the command is about.
void ListFolderIfAllowed(CliContext& ctx, uint64_t id, const QByteArray& path,
                         std::function<void(CMyFileListModel*)> then) {
    CliFilesFrontEnd& fe = FrontEnd(ctx);
    CMyFiles& files = ctx.App().Files();
    const int shown = fe.ListingCount(path);
    CMyFileListModel& view = files.DoOpenFolder(path, false);
    if (fe.ListingCount(path) > shown) {
        then(&view);
        return;
    }
    CliFrontEnd& out = ctx.FrontEnd();
    const size_t heldBefore = out.held.size();
    const std::optional<SError> errorBefore = out.lastError;
    auto refused = [&ctx, id, heldBefore, errorBefore, then] {
        // The server's text is posted ahead of this: it is held by now.
        QMetaObject::invokeMethod(
            qApp,
            [&ctx, id, heldBefore, errorBefore, then] {
                if (!Current(id)) return;
                CliFrontEnd& out = ctx.FrontEnd();
                if (out.held.size() > heldBefore)
                    out.held.erase(out.held.begin() + std::ptrdiff_t(heldBefore), out.held.end());
                out.lastError = errorBefore;
                Guard(ctx, id, [&] { then(nullptr); });
            },
            Qt::QueuedConnection);
    };
    const CMyTaskHandle listing = files.ListingTask(path);
    if (!listing) {
        refused();
        return;
    }
    AfterTask(ctx, id, listing, [&ctx, path, shown, then, refused] {
        CMyFileListModel* listed = ctx.App().Files().FindFolder(path);
        if (State().frontEnd->ListingCount(path) > shown && listed)
            then(listed);
        else
            refused();
    });
}

// An item of the file area: its folder, and its entry in that folder's listing.
struct SItem {
    QList<QByteArray> folder;
    SMyFileItem entry;
    QByteArray FolderPath() const { return PathData(folder); }
    QString Text() const { return PathText(QList<QByteArray>(folder) << entry.name); }
};

// Looks up the item `text` names and calls `then` with it; a missing item fails the command.
void FindItem(CliContext& ctx, uint64_t id, const QString& text, std::function<void(const SItem&)> then) {
    QList<QByteArray> names;
    QString error;
    if (!ResolveNames(text, names, error)) {
        FailCommand(ctx, id, error);
        return;
    }
    if (names.isEmpty()) {
        FailCommand(ctx, id, QStringLiteral("The root folder cannot be used here."));
        return;
    }
    const QByteArray name = names.takeLast();
    ListFolder(ctx, id, PathData(names),
               [&ctx, id, names, name, text, then = std::move(then)](CMyFileListModel& view) {
                   Guard(ctx, id, [&] {
                       const std::vector<SMyFileItem>& items = view.Items();
                       // The exact name first; else the server's own way of matching, without regard to case.
                       auto it = std::find_if(items.begin(), items.end(),
                                              [&](const SMyFileItem& item) { return item.name == name; });
                       int row = it == items.end() ? view.FindItem(name) : int(it - items.begin());
                       if (row < 0) {
                           FailCommand(ctx, id, QStringLiteral("No such file or folder: %1").arg(text));
                           return;
                       }
                       SItem item;
                       item.folder = names;
                       item.entry = items[size_t(row)];
                       then(item);
                   });
               });
}

bool FolderNames(CliContext& ctx, const QString& text, QList<QByteArray>& names) {
    QString error;
    if (ResolveNames(text, names, error)) return true;
    ctx.Failed(error);
    return false;
}

// Splits the words of a command into its options (from `known`, with or without a value) and the rest.
struct SOptions {
    QStringList positional;
    QStringList flags;
    std::map<QString, QString> values;
};

bool ReadOptions(CliContext& ctx, const QStringList& args, const QStringList& flags,
                 const QStringList& valued, const QString& usage, SOptions& out) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        if (!word.startsWith(QLatin1String("--"))) {
            out.positional << word;
            continue;
        }
        if (flags.contains(word)) {
            out.flags << word;
        } else if (valued.contains(word) && i + 1 < args.size()) {
            out.values[word] = args[++i];
        } else {
            ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
            return false;
        }
    }
    return true;
}

// --- browsing

// An item as `ls` prints it: kind, size (or item count), type/creator, name.
QString ItemLine(const SMyFileItem& item) {
    const QString kind = item.IsAlias()    ? QStringLiteral("alias")
                         : item.IsFolder() ? QStringLiteral("folder")
                                           : QStringLiteral("file");
    return QStringLiteral("%1\t%2\t%3/%4\t%5")
        .arg(kind, item.IsAlias() ? QStringLiteral("-") : QString::number(item.size), CodeText(item.type),
             CodeText(item.creator), CliCommandLine::OneLine(MacToQString(item.name)));
}

void Ls(CliContext& ctx, const QStringList& args) {
    QList<QByteArray> names;
    if (!FolderNames(ctx, args.value(0), names)) return;
    const uint64_t id = Begin(ctx);
    ListFolder(ctx, id, PathData(names), [&ctx, id](CMyFileListModel& view) {
        QStringList lines;
        for (const SMyFileItem& item : view.Items())
            lines << ItemLine(item);
        for (const QString& line : lines)
            ctx.Out(line);
        Finish(ctx, id);
    });
}

void Cd(CliContext& ctx, const QStringList& args) {
    QList<QByteArray> names;
    if (!FolderNames(ctx, args[0], names)) return;
    const uint64_t id = Begin(ctx);
    // Only a folder that can be listed becomes the current one.
    ListFolder(ctx, id, PathData(names), [&ctx, id, names](CMyFileListModel&) {
        State().cwd = names;
        Finish(ctx, id);
    });
}

void Pwd(CliContext& ctx, const QStringList&) {
    ctx.Out(PathText(State().cwd));
    ctx.Done();
}

// --- transfers

// A transfer that has not ended and is not paused (a paused one waits for the user, not for time).
bool Unended(const CMyTask* task) {
    const auto* transfer = dynamic_cast<const CMyTransferTask*>(task);
    return task->IsTransferTask() && !task->fFinished && !(transfer && transfer->IsPaused());
}

// Waits for the transfer `task` to end: a failure fails the command, success goes to `onOk`.
void AwaitTransfer(CliContext& ctx, uint64_t id, CMyTaskHandle task,
                   std::function<void(const SMyTransferResult&)> onOk) {
    State().frontEnd->SetForeground(task, [&ctx, id, onOk = std::move(onOk)](const SMyTransferResult& r) {
        if (!Current(id)) return;
        if (r.ok)
            onOk(r);
        else
            FailCommand(ctx, id, r.error);
    });
}

void Get(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("get [--replace] [--queue] PATH [LOCAL]");
    SOptions o;
    if (!ReadOptions(ctx, args, {QStringLiteral("--replace"), QStringLiteral("--queue")}, {}, usage, o))
        return;
    if (o.positional.isEmpty() || o.positional.size() > 2) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    const bool queue = o.flags.contains(QStringLiteral("--queue"));
    SMyDownloadOptions options;
    options.replace = o.flags.contains(QStringLiteral("--replace"));
    options.resume = !options.replace;
    if (o.positional.size() > 1) options.localPath = QFileInfo(o.positional[1]).absoluteFilePath();
    const uint64_t id = Begin(ctx);
    FindItem(ctx, id, o.positional[0], [&ctx, id, options, queue](const SItem& item) {
        CMyApplication& app = ctx.App();
        CliFilesFrontEnd& fe = *State().frontEnd;
        const CMyTaskHandle task =
            app.Files().DoFileDownload(item.entry.name, item.FolderPath(), item.entry.type,
                                       item.entry.IsFolder(), queue ? FileMod::kQueue : 0, options);
        if (!task) {
            FailCommand(ctx, id,
                        fe.refusal.isEmpty() ? QStringLiteral("The download was not started.") : fe.refusal);
            return;
        }
        if (queue) {
            Finish(ctx, id, QStringLiteral("Queued the download of %1.").arg(item.Text()));
            return;
        }
        AwaitTransfer(ctx, id, task, [&ctx, id](const SMyTransferResult& r) {
            Finish(ctx, id,
                   QStringLiteral("Downloaded \u201C%1\u201D to %2 (%3 bytes).")
                       .arg(CliCommandLine::OneLine(r.name), CliCommandLine::OneLine(r.localPath))
                       .arg(QFileInfo(r.localPath).size()));
        });
    });
}

// The system's reason why `path` cannot be sent as a file; empty when it can.
QString LocalFileProblem(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    struct stat info {};
    const int rc = ::fstat(fd, &info);
    const int error = errno;
    ::close(fd);
    if (rc != 0) return QString::fromLocal8Bit(std::strerror(error));
    if (S_ISDIR(info.st_mode)) return QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return QStringLiteral("Not a regular file");
    return {};
}

void Put(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("put [--queue] LOCAL [FOLDER]");
    SOptions o;
    if (!ReadOptions(ctx, args, {QStringLiteral("--queue")}, {}, usage, o)) return;
    if (o.positional.isEmpty() || o.positional.size() > 2) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    const QString local = QFileInfo(o.positional[0]).absoluteFilePath();
    if (const QString problem = LocalFileProblem(local); !problem.isEmpty()) {
        ctx.Failed(QStringLiteral("%1: %2").arg(o.positional[0], problem));
        return;
    }
    QList<QByteArray> names;
    if (!FolderNames(ctx, o.positional.value(1), names)) return;
    const bool queue = o.flags.contains(QStringLiteral("--queue"));
    const uint64_t id = Begin(ctx);
    const QByteArray folder = PathData(names);
    // The folder's listing tells whether it holds a partial upload of this file to resume. A drop box
    // shows nothing and a listing may be refused: the file is then sent whole.
    ListFolderIfAllowed(ctx, id, folder, [&ctx, id, names, folder, local, queue](CMyFileListModel* view) {
        Guard(ctx, id, [&] {
            CMyApplication& app = ctx.App();
            const CMyTaskHandle task =
                app.Files().DoFileUpload(folder, local, queue ? FileMod::kQueue : 0, view ? -1 : 0);
            if (!task) {
                FailCommand(ctx, id, QStringLiteral("The upload was not started."));
                return;
            }
            const QString where = PathText(names);
            if (queue) {
                Finish(ctx, id, QStringLiteral("Queued the upload of %1 to %2.").arg(local, where));
                return;
            }
            // The transfer says how it went: it succeeds only when every byte was taken and the server
            // closed the connection in order (a reset or a cut before the end fails it).
            AwaitTransfer(ctx, id, task, [&ctx, id, where](const SMyTransferResult& r) {
                Finish(ctx, id, QStringLiteral("Uploaded \u201C%1\u201D to %2.").arg(r.name, where));
            });
        });
    });
}

// Ends command `id` once no transfer is left running or queued; a failed one (said as it happened)
// fails the command.
void WaitForTransfers(CliContext& ctx, uint64_t id) {
    auto settled = [&ctx, id] {
        if (!Current(id)) return true;
        const std::vector<CMyTask*>& tasks = ctx.App().GetTasks();
        return std::none_of(tasks.begin(), tasks.end(), Unended);
    };
    CliWhenSettled(ctx, settled, [&ctx, id] {
        if (!Current(id)) return;
        const int failures = State().frontEnd->TakeBackgroundFailures();
        if (failures)
            FailCommand(ctx, id, QStringLiteral("%1 transfer(s) failed.").arg(failures));
        else
            Finish(ctx, id);
    });
}

void Transfers(CliContext& ctx, const QStringList& args) {
    if (!args.isEmpty() && args[0] != QLatin1String("--wait")) {
        ctx.Failed(QStringLiteral("Usage: transfers [--wait]"));
        return;
    }
    CMyApplication& app = ctx.App();
    const uint64_t id = Begin(ctx);
    if (args.isEmpty()) {
        // The kept queue, in its order: what runs now shows how far it got.
        CMyTaskListView& list = app.GetTaskListView();
        const std::vector<CMyTransferTask*> live = app.Files().Transfers().Tasks();
        int shown = 0;
        for (const SMyKeptTransfer& e : app.Files().Transfers().Queue().Entries()) {
            QString detail = e.error;
            for (CMyTransferTask* task : live) {
                if (task->KeptId() != e.id || task->fFinished) continue;
                const SMyTaskNameInfo* info = list.Find(task);
                if (info && task->fStage != 0 && !task->IsPaused())
                    detail = info->maximum
                                 ? QStringLiteral("%1%").arg(uint64_t(info->value) * 100 / info->maximum)
                                 : MacToQString(info->text);
            }
            QList<QByteArray> names;
            QList<QByteArray> levels;
            if (UFileSys::SplitPathData(e.path, levels)) names = levels;
            names << e.name;
            ctx.Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8")
                        .arg(++shown)
                        .arg(SMyKeptTransfer::StateText(e.state),
                             e.upload ? QStringLiteral("upload") : QStringLiteral("download"),
                             e.folder ? QStringLiteral("folder") : QStringLiteral("file"),
                             (e.login.isEmpty() ? QString() : e.login + QLatin1Char('@')) + e.server,
                             PathText(names), CliCommandLine::OneLine(e.localPath),
                             CliCommandLine::OneLine(detail)));
        }
        if (!shown) ctx.Out(QStringLiteral("No transfers."));
        Finish(ctx, id);
        return;
    }
    // --wait: until every transfer has ended.
    WaitForTransfers(ctx, id);
}

// Takes up the kept transfers of this server and login, and returns when they have ended.
void Resume(CliContext& ctx, const QStringList&) {
    CMyApplication& app = ctx.App();
    const uint64_t id = Begin(ctx);
    const int started = app.Files().Transfers().ResumeKept();
    if (started == 0) {
        Finish(ctx, id, QStringLiteral("No kept transfers for this server."));
        return;
    }
    ctx.Out(QStringLiteral("Resuming %1 transfer(s).").arg(started));
    State().frontEnd->TakeBackgroundFailures();
    WaitForTransfers(ctx, id);
}

// The running transfer the kept queue lists as number `text` (as `transfers` shows it); null and the
// command failed when there is none.
CMyTransferTask* KeptTask(CliContext& ctx, const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok);
    CMyTransfers& transfers = ctx.App().Files().Transfers();
    const std::vector<SMyKeptTransfer>& entries = transfers.Queue().Entries();
    if (!ok || number < 1 || number > int(entries.size())) {
        ctx.Failed(QStringLiteral("No transfer number %1 (see transfers).").arg(text));
        return nullptr;
    }
    const uint64_t id = entries[size_t(number - 1)].id;
    for (CMyTransferTask* task : transfers.Tasks())
        if (task->KeptId() == id && !task->fFinished) return task;
    ctx.Failed(QStringLiteral("Transfer %1 is not running in this session (see resume).").arg(number));
    return nullptr;
}

// Pause and unpause: the transfer named by its number in the kept list, or a clear refusal.
void SetPaused(CliContext& ctx, const QString& number, bool pause) {
    CMyTransferTask* task = KeptTask(ctx, number);
    if (!task) return;
    auto& transfers = ctx.App().Files().Transfers();
    if (!(pause ? transfers.Pause(task) : transfers.Resume(task))) {
        ctx.Failed(pause ? QStringLiteral("Transfer %1 cannot be paused.").arg(number)
                         : QStringLiteral("Transfer %1 is not paused.").arg(number));
        return;
    }
    ctx.Done();
}

void Pause(CliContext& ctx, const QStringList& args) {
    SetPaused(ctx, args[0], true);
}

void Unpause(CliContext& ctx, const QStringList& args) {
    SetPaused(ctx, args[0], false);
}

void Top(CliContext& ctx, const QStringList& args) {
    CMyTransferTask* task = KeptTask(ctx, args[0]);
    if (!task) return;
    ctx.App().Files().Transfers().Move(task, 0);
    ctx.Done();
}

// --- operations

void Mkdir(CliContext& ctx, const QStringList& args) {
    QList<QByteArray> names;
    if (!FolderNames(ctx, args[0], names)) return;
    if (names.isEmpty()) {
        ctx.Failed(QStringLiteral("Usage: mkdir PATH"));
        return;
    }
    const uint64_t id = Begin(ctx);
    CMyApplication& app = ctx.App();
    const QByteArray name = names.takeLast();
    const CMyTaskHandle task = app.Files().DoFileNewFolder(PathData(names), name);
    Track(ctx, id, task, QStringLiteral("Created %1.").arg(PathText(QList<QByteArray>(names) << name)));
}

void Rm(CliContext& ctx, const QStringList& args) {
    const uint64_t id = Begin(ctx);
    FindItem(ctx, id, args[0], [&ctx, id](const SItem& item) {
        CMyApplication& app = ctx.App();
        const CMyTaskHandle task =
            app.Files().DoFileDelete(item.entry.name, item.FolderPath(), item.entry.IsFolder());
        Track(ctx, id, task, QStringLiteral("Deleted %1.").arg(item.Text()));
    });
}

// mv and alias: the item and the folder it goes to.
void MoveOrAlias(CliContext& ctx, const QStringList& args, bool alias) {
    QList<QByteArray> destination;
    if (!FolderNames(ctx, args[1], destination)) return;
    const uint64_t id = Begin(ctx);
    FindItem(ctx, id, args[0], [&ctx, id, destination, alias](const SItem& item) {
        if (destination == item.folder) {
            FailCommand(ctx, id,
                        QStringLiteral("%1 is in %2 already.").arg(item.Text(), PathText(destination)));
            return;
        }
        const QList<QByteArray> itself = QList<QByteArray>(item.folder) << item.entry.name;
        if (destination.mid(0, itself.size()) == itself) {
            FailCommand(ctx, id, QStringLiteral("A folder cannot go into itself."));
            return;
        }
        CMyApplication& app = ctx.App();
        const CMyTaskHandle task =
            app.Files().DoFileMove(alias ? uint16_t(FileMod::kSaveAs | FileMod::kAliasA) : uint16_t(0),
                                   item.entry.name, item.FolderPath(), PathData(destination));
        Track(ctx, id, task,
              alias ? QStringLiteral("Made an alias of %1 in %2.").arg(item.Text(), PathText(destination))
                    : QStringLiteral("Moved %1 to %2.").arg(item.Text(), PathText(destination)));
    });
}

void Mv(CliContext& ctx, const QStringList& args) {
    MoveOrAlias(ctx, args, false);
}

void Alias(CliContext& ctx, const QStringList& args) {
    MoveOrAlias(ctx, args, true);
}

QString DateText(const QDateTime& time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QStringLiteral("-");
}

void Stat(CliContext& ctx, const QStringList& args) {
    QList<QByteArray> names;
    if (!FolderNames(ctx, args[0], names)) return;
    if (names.isEmpty()) {
        ctx.Failed(QStringLiteral("The root folder has no information of its own."));
        return;
    }
    CliFilesFrontEnd& fe = FrontEnd(ctx);
    const uint64_t id = Begin(ctx);
    CMyApplication& app = ctx.App();
    const QByteArray name = names.takeLast();
    const int before = fe.InfoCount();
    const CMyTaskHandle task = app.Files().DoFileGetInfo(PathData(names), name);
    if (!Current(id)) return;
    ++State().command;
    ctx.TrackTask(task, [&ctx, &fe, before] {
        if (fe.InfoCount() == before) return;
        const SMyFileInfo& info = fe.LastInfo();
        QStringList lines;
        lines << QStringLiteral("Name:\t%1").arg(CliCommandLine::OneLine(MacToQString(info.name)))
              << QStringLiteral("Kind:\t%1")
                     .arg(info.isFolder ? QStringLiteral("folder") : QStringLiteral("file"))
              << QStringLiteral("Type:\t%1").arg(CliCommandLine::OneLine(info.typeText))
              << QStringLiteral("Creator:\t%1").arg(CliCommandLine::OneLine(info.creatorText))
              << QStringLiteral("Size:\t%1")
                     .arg(info.isFolder ? QStringLiteral("%1 items").arg(info.size)
                                        : QStringLiteral("%1 bytes").arg(info.size))
              << QStringLiteral("Created:\t%1").arg(DateText(info.created))
              << QStringLiteral("Modified:\t%1").arg(DateText(info.modified));
        if (!info.comment.isEmpty()) lines << QStringLiteral("Comment:\t%1").arg(info.comment);
        for (const QString& line : lines)
            ctx.Out(line);
    });
}

void SetInfo(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("setinfo PATH [--name NAME] [--comment TEXT]");
    SOptions o;
    if (!ReadOptions(ctx, args, {}, {QStringLiteral("--name"), QStringLiteral("--comment")}, usage, o))
        return;
    const auto name = o.values.find(QStringLiteral("--name"));
    const auto comment = o.values.find(QStringLiteral("--comment"));
    if (o.positional.size() != 1 || (name == o.values.end() && comment == o.values.end())) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    const bool nameEdited = name != o.values.end();
    const bool commentEdited = comment != o.values.end();
    const QByteArray newName = nameEdited ? QStringToMac(name->second) : QByteArray();
    const QByteArray newComment = commentEdited ? QStringToMac(comment->second) : QByteArray();
    if (nameEdited && (newName.isEmpty() || newName.size() > 255 || newName.contains('/'))) {
        ctx.Failed(QStringLiteral("Not a usable name: %1").arg(name->second));
        return;
    }
    const uint64_t id = Begin(ctx);
    FindItem(ctx, id, o.positional[0],
             [&ctx, id, nameEdited, newName, commentEdited, newComment](const SItem& item) {
                 CMyApplication& app = ctx.App();
                 const CMyTaskHandle task =
                     app.Files().DoFileSaveInfo(item.FolderPath(), item.entry.name, item.entry.IsFolder(),
                                                nameEdited, newName, commentEdited, newComment);
                 Track(ctx, id, task, QStringLiteral("Changed %1.").arg(item.Text()));
             });
}

const CliCommandRegistrar kFileCommands(
    30, QStringLiteral("Files"),
    {
        {QStringLiteral("ls"), QStringLiteral("ls [PATH]"),
         QStringLiteral("list a folder: kind, size, type/creator, name"), 0, 1, false, &Ls},
        {QStringLiteral("cd"), QStringLiteral("cd PATH"), QStringLiteral("change the current folder"), 1, 1,
         false, &Cd},
        {QStringLiteral("pwd"), QStringLiteral("pwd"), QStringLiteral("print the current folder"), 0, 0,
         false, &Pwd},
        {QStringLiteral("get"), QStringLiteral("get [--replace] [--queue] PATH [LOCAL]"),
         QStringLiteral("download a file (resumes a partial one unless --replace)"), 1, 4, false, &Get},
        {QStringLiteral("put"), QStringLiteral("put [--queue] LOCAL [FOLDER]"),
         QStringLiteral("upload a file (resumes what the server kept)"), 1, 3, false, &Put},
        {QStringLiteral("transfers"), QStringLiteral("transfers [--wait]"),
         QStringLiteral("list the kept transfer queue, or wait until all transfers have ended"), 0, 1, false,
         &Transfers},
        {QStringLiteral("resume"), QStringLiteral("resume"),
         QStringLiteral("take up the transfers kept from earlier runs with this server, and wait for them"),
         0, 0, false, &Resume},
        {QStringLiteral("pause"), QStringLiteral("pause N"),
         QStringLiteral("pause transfer N of the list (its partial file stays)"), 1, 1, false, &Pause},
        {QStringLiteral("unpause"), QStringLiteral("unpause N"),
         QStringLiteral("go on with a paused transfer"), 1, 1, false, &Unpause},
        {QStringLiteral("top"), QStringLiteral("top N"),
         QStringLiteral("move transfer N to the front of the queue"), 1, 1, false, &Top},
        {QStringLiteral("mkdir"), QStringLiteral("mkdir PATH"), QStringLiteral("create a folder"), 1, 1,
         false, &Mkdir},
        {QStringLiteral("rm"), QStringLiteral("rm PATH"), QStringLiteral("delete a file or a folder"), 1, 1,
         false, &Rm},
        {QStringLiteral("mv"), QStringLiteral("mv PATH FOLDER"), QStringLiteral("move an item into a folder"),
         2, 2, false, &Mv},
        {QStringLiteral("alias"), QStringLiteral("alias PATH FOLDER"),
         QStringLiteral("make an alias of an item in a folder"), 2, 2, false, &Alias},
        {QStringLiteral("stat"), QStringLiteral("stat PATH"), QStringLiteral("information about an item"), 1,
         1, false, &Stat},
        {QStringLiteral("setinfo"), QStringLiteral("setinfo PATH [--name NAME] [--comment TEXT]"),
         QStringLiteral("rename an item or set its comment"), 1, 5, false, &SetInfo},
    });

} // namespace

void CliFiles::SetDownloadFolder(const QString& folder) {
    State().downloads = folder;
}

void CliFiles::SetRateLimit(uint64_t bytesPerSecond) {
    State().rateLimit = int64_t(bytesPerSecond);
}

void CliFiles::SetRetries(int retries) {
    State().retries = retries;
}

void CliFiles::Install(CliContext& ctx) {
    ::FrontEnd(ctx);
}

CliFilesFrontEnd& CliFiles::FrontEnd(CliContext& ctx) {
    return ::FrontEnd(ctx);
}

bool CliFiles::ResolvePath(const QString& text, QList<QByteArray>& names, QString& error) {
    return ResolveNames(text, names, error);
}

bool CliFiles::IsCurrentCommand(uint64_t id) {
    return Current(id);
}

uint64_t CliFiles::BeginCommand(CliContext& ctx) {
    return Begin(ctx);
}

void CliFiles::EndCommand() {
    ++State().command;
}

void CliFiles::FailCommandLater(CliContext& ctx, uint64_t id, const QString& text) {
    FailCommand(ctx, id, text);
}

QByteArray CliFiles::PathData(const QList<QByteArray>& names) {
    return ::PathData(names);
}

QString CliFiles::PathText(const QList<QByteArray>& names) {
    return ::PathText(names);
}

QString CliFiles::ItemLine(const SMyFileItem& item) {
    return ::ItemLine(item);
}

void CliFiles::SetCurrentFolder(const QByteArray& path) {
    QList<QByteArray> names;
    if (UFileSys::SplitPathData(path, names)) State().cwd = names;
}

void CliFiles::FindFileItem(CliContext& ctx, uint64_t id, const QString& text,
                            std::function<void(const QByteArray& folder, const SMyFileItem& entry)> then) {
    FindItem(ctx, id, text,
             [then = std::move(then)](const SItem& item) { then(item.FolderPath(), item.entry); });
}

void CliFiles::ListFolderIfAllowed(CliContext& ctx, uint64_t id, const QByteArray& path,
                                   std::function<void(CMyFileListModel* view)> then) {
    ::ListFolderIfAllowed(ctx, id, path, std::move(then));
}

void CliFiles::FinishCommand(CliContext& ctx, uint64_t id, const QString& text) {
    Finish(ctx, id, text);
}
