// The terminal client's folder transfers: getdir downloads a whole server folder, putdir uploads a local
// one. Both go on where an earlier attempt stopped: complete files are skipped, a partial one is resumed.
// The progress counts the items and the bytes of the whole folder.
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFilesFrontEnd.h"
#include "cli/CliFrontEnd.h"
#include "cli/FileCommands.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/UFileSys.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

using CliFiles::IsCurrentCommand;
using CliFiles::PathData;
using CliFiles::PathText;

// Splits the words into the flags of `known` and the rest; false (usage printed) on an unknown option.
bool ReadFlags(CliContext& ctx, const QStringList& args, const QStringList& known, const QString& usage,
               QStringList& flags, QStringList& positional) {
    for (const QString& word : args) {
        if (!word.startsWith(QLatin1String("--"))) {
            positional << word;
        } else if (known.contains(word)) {
            flags << word;
        } else {
            ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
            return false;
        }
    }
    return true;
}

// Waits for the folder transfer `task` the call just started and ends the command with it.
void Await(CliContext& ctx, uint64_t id, CMyTaskHandle task, bool queue, const QString& what,
           std::function<QString(const SMyTransferResult&)> doneText) {
    CliFilesFrontEnd& fe = CliFiles::FrontEnd(ctx);
    if (!task) {
        CliFiles::FailCommandLater(
            ctx, id, fe.refusal.isEmpty() ? QStringLiteral("The %1 was not started.").arg(what) : fe.refusal);
        return;
    }
    if (queue) {
        CliFiles::EndCommand();
        ctx.Out(QStringLiteral("Queued the %1.").arg(what));
        ctx.Done();
        return;
    }
    fe.SetForeground(task, [&ctx, id, doneText = std::move(doneText)](const SMyTransferResult& r) {
        if (!IsCurrentCommand(id)) return;
        for (const QString& line : r.skipped)
            ctx.FrontEnd().Err(QStringLiteral("Skipped %1").arg(CliCommandLine::OneLine(line)));
        if (!r.ok) {
            CliFiles::FailCommandLater(ctx, id, r.error);
            return;
        }
        CliFiles::EndCommand();
        ctx.Out(doneText(r));
        ctx.Done();
    });
}

void GetDir(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("getdir [--replace] [--queue] PATH [LOCAL]");
    QStringList flags, positional;
    if (!ReadFlags(ctx, args, {QStringLiteral("--replace"), QStringLiteral("--queue")}, usage, flags,
                   positional))
        return;
    if (positional.isEmpty() || positional.size() > 2) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    QList<QByteArray> names;
    QString error;
    if (!CliFiles::ResolvePath(positional[0], names, error)) {
        ctx.Failed(error);
        return;
    }
    if (names.isEmpty()) {
        ctx.Failed(QStringLiteral("The root folder cannot be downloaded as a whole; name a folder in it."));
        return;
    }
    SMyDownloadOptions options;
    options.replace = flags.contains(QStringLiteral("--replace"));
    options.resume = !options.replace;
    if (positional.size() > 1) options.localPath = QFileInfo(positional[1]).absoluteFilePath();
    const bool queue = flags.contains(QStringLiteral("--queue"));
    CliFilesFrontEnd& fe = CliFiles::FrontEnd(ctx);
    fe.refusal.clear();
    const uint64_t id = CliFiles::BeginCommand(ctx);
    const QByteArray name = names.takeLast();
    CMyApplication& app = ctx.App();
    CMyTaskHandle task;
    // The server says whether the name is a folder; a file is refused there with its own reason.
    app.RunGuarded([&] {
        task =
            app.Files().DoFileDownload(name, PathData(names), 0, true, queue ? FileMod::kQueue : 0, options);
    });
    const QString text = PathText(QList<QByteArray>(names) << name);
    Await(ctx, id, task, queue, QStringLiteral("download of %1").arg(text),
          [text](const SMyTransferResult& r) {
              return QStringLiteral("Downloaded folder %1 to %2.")
                  .arg(text, CliCommandLine::OneLine(r.localPath));
          });
}

void PutDir(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("putdir [--queue] LOCAL [FOLDER]");
    QStringList flags, positional;
    if (!ReadFlags(ctx, args, {QStringLiteral("--queue")}, usage, flags, positional)) return;
    if (positional.isEmpty() || positional.size() > 2) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    const QFileInfo local(positional[0]);
    if (!local.isDir()) {
        ctx.Failed(QStringLiteral("%1: not a folder").arg(positional[0]));
        return;
    }
    QList<QByteArray> names;
    QString error;
    if (!CliFiles::ResolvePath(positional.value(1), names, error)) {
        ctx.Failed(error);
        return;
    }
    const bool queue = flags.contains(QStringLiteral("--queue"));
    CliFilesFrontEnd& fe = CliFiles::FrontEnd(ctx);
    fe.refusal.clear();
    const uint64_t id = CliFiles::BeginCommand(ctx);
    const QByteArray folder = PathData(names);
    const QString localPath = local.absoluteFilePath();
    const QByteArray name = QStringToMac(local.fileName()).left(255);
    // Only a folder of that name on the server is gone on with (the server skips what it has complete);
    // the destination's listing tells, and one that cannot be seen (a drop box) or listed has none.
    CliFiles::ListFolderIfAllowed(
        ctx, id, folder, [&ctx, id, names, folder, localPath, name, queue](CMyFileListModel* view) {
            bool exists = false;
            if (view)
                for (const SMyFileItem& item : view->Items())
                    exists = exists || (item.IsFolder() && !item.IsAlias() && item.name == name);
            CMyApplication& app = ctx.App();
            CMyTaskHandle task;
            app.RunGuarded([&] {
                task = app.Files().DoFolderUpload(folder, localPath, queue ? FileMod::kQueue : 0,
                                                  exists ? 1 : 0);
            });
            const QString where = PathText(names);
            Await(ctx, id, task, queue, QStringLiteral("upload of %1").arg(localPath),
                  [where](const SMyTransferResult& r) {
                      return QStringLiteral("Uploaded folder \u201C%1\u201D to %2.").arg(r.name, where);
                  });
        });
}

const CliCommandRegistrar kFolderCommands(
    31, QStringLiteral("Folders"),
    {
        {QStringLiteral("getdir"), QStringLiteral("getdir [--replace] [--queue] PATH [LOCAL]"),
         QStringLiteral("download a folder (goes on with an earlier one unless --replace)"), 1, 4, false,
         &GetDir},
        {QStringLiteral("putdir"), QStringLiteral("putdir [--queue] LOCAL [FOLDER]"),
         QStringLiteral("upload a folder (the server skips what it has)"), 1, 3, false, &PutDir},
    });

} // namespace
