/*
 * Lists a tracker's servers as a run of its own, and gives a session its bookmark and
 * link-location commands. The listing builds its own application, waits in a local event loop
 * until the task ends, and turns the outcome into an exit code. LocationCommands writes a link's
 * place as a quoted command line, and the files-location command here takes such a place and opens
 * it. That command finishes in a callback, once the start-up listings have ended, and reads its
 * result from state the front ends collected meanwhile.
 */
#include "cli/ServerCommands.h"

#include "base/UError.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFilesFrontEnd.h"
#include "cli/CliFrontEnd.h"
#include "cli/CliSession.h"
#include "cli/FileCommands.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "features/StandardFeatures.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/FileTasks.h"
#include "servers/CMyTracker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>

namespace {

// Listing a tracker: what the session shows goes to standard error, so standard output is the listing.
class CliTrackerFrontEnd : public CliFrontEnd {
public:
    // A message does not set failed, so showing one leaves the exit code alone; ShowError is what
    // makes the run fail.
    void ShowStandardMessage(const QString& title, const QString& text, int16_t, int16_t, bool) override {
        Err(QStringLiteral("%1: %2").arg(title, text));
    }
    void ShowError(const SError& err, const QString& message, bool) override {
        Err(QStringLiteral("Error: %1 (%2)")
                .arg(message, QString::fromStdString(UError::GetDetailMessage(err))));
        // Nothing clears this again: one error makes RunTrackerListing fail, even if some servers
        // had already arrived.
        failed = true;
    }
    bool failed = false;
};

} // namespace

int CliServers::RunTrackerListing(const QString& host, const QString& search, bool tunnel) {
    // Declared before the application that is given it, so that it is destroyed after it.
    CliTrackerFrontEnd frontEnd;
    CMyApplication app(frontEnd);
    AddStandardFeatures(app);
    app.Prefs().Options().tunnelThroughHttp = tunnel;
    CMyTracker& servers = app.Servers();
    SMyTrackerInfo info;
    info.address = QStringToMac(host);
    info.name = info.address;
    const uint16_t id = servers.AddTrackerInList(info);
    // An empty search leaves the tree without a filter from here; otherwise the filter is in place
    // before VisibleServers is asked below.
    if (!search.isEmpty()) servers.Tree().SetFilter(search);
    // Stays empty when RefreshTracker throws or starts nothing. The wait is then skipped, and the
    // status and the failed flag decide the result.
    CMyTaskHandle listing;
    app.RunGuarded([&] { listing = servers.RefreshTracker(id); });

    if (listing) {
        QEventLoop loop;
        // The callback holds the loop by reference, which is sound while exec() is running: this
        // block is not left until quit() has made exec() return.
        app.GetTaskListView().WhenEnded(listing.id, [&loop](const SMyTaskEnd&) { loop.quit(); });
        loop.exec();
    }

    const QByteArray status = servers.Tree().StatusText(id);
    // Tested before the failed flag, so that a refusal gets its own message even when an error was
    // shown as well.
    if (status == "Refused") {
        frontEnd.Err(QStringLiteral("vantrel-cli: the tracker %1 refused the connection").arg(host));
        return kExitSessionFailed;
    }
    if (frontEnd.failed || status == "Closed") {
        frontEnd.Err(QStringLiteral("vantrel-cli: the listing of %1 did not complete").arg(host));
        return kExitSessionFailed;
    }
    // Name and description go in through one arg() call, which replaces both markers in a single
    // pass: a server named "%4" is printed as that, not as its description. With no visible
    // servers nothing is printed and the run still succeeds.
    for (const SMyServerInfo* server : servers.Tree().VisibleServers(id))
        frontEnd.Out(QStringLiteral("%1\t%2\t%3\t%4")
                         .arg(QString::fromLatin1(UTrackerProtocol::AddressText(server->ip, server->port)))
                         .arg(server->users)
                         .arg(CliCommandLine::OneLine(MacToQString(server->name)),
                              CliCommandLine::OneLine(MacToQString(server->description))));
    return kExitOK;
}

// Fails in two ways: ReadBookmark returns false for another version, or throws an SError whose
// message goes into the error text. In both cases out is left untouched, as it is filled only
// after the read succeeded.
bool CliServers::ReadBookmarkFile(CMyApplication& app, const QString& path, SBookmarkTarget& out,
                                  QString& error) {
    SMyBookmark bookmark;
    try {
        if (!app.Servers().ReadBookmark(path, bookmark)) {
            error = QStringLiteral("%1 is a bookmark of another version").arg(path);
            return false;
        }
    } catch (const SError& err) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(UError::GetMessage(err)));
        return false;
    }
    out.address = bookmark.address;
    out.login = bookmark.login;
    out.password = bookmark.password;
    out.secure = bookmark.secure;
    // Must come after the copy into out, or the caller would be handed a wiped password.
    WipeSecret(bookmark.password);
    return true;
}

// For a place in the file area, My%20Docs/a"b becomes the command files-location "My Docs/a\"b".
QStringList CliServers::LocationCommands(const QByteArray& urlPath) {
    const CMyApplication::SMyStartupLocation where = CMyApplication::SplitStartupPath(urlPath);
    // Opened after the login as the windowed program opens it. A place in the news stays as the link
    // wrote it; one in the file area is read with its escapes ("%20") undone.
    QString place =
        where.news ? MacToQString(where.rest) : MacToQString(QByteArray::fromPercentEncoding(where.rest));
    // Backslashes are doubled first. In the other order the backslash put before a quote would
    // itself be doubled, and the quote would end the argument early.
    place.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return {QStringLiteral("%1 \"%2\"")
                .arg(where.news ? QStringLiteral("news-location") : QStringLiteral("files-location"), place)};
}

namespace {

// A file that cannot be read does not stop the list: its reason, in parentheses, takes the place
// of the address in the second column.
void Bookmarks(CliContext& ctx, const QStringList&) {
    CMyTracker& servers = ctx.App().Servers();
    for (const auto& [name, path] : servers.ListBookmarkFiles()) {
        SMyBookmark bookmark;
        QString state;
        try {
            if (!UBookmarkFile::Read(path, bookmark)) state = QStringLiteral("(another version)");
        } catch (const SError& err) {
            state = QStringLiteral("(%1)").arg(QString::fromStdString(UError::GetMessage(err)));
        }
        // Done inside the loop and after the catch, so it also runs when the read threw.
        WipeSecret(bookmark.password);
        ctx.Out(QStringLiteral("%1\t%2\t%3\t%4")
                    .arg(CliCommandLine::OneLine(name),
                         CliCommandLine::OneLine(state.isEmpty() ? MacToQString(bookmark.address) : state),
                         CliCommandLine::OneLine(MacToQString(bookmark.login)),
                         bookmark.secure ? QStringLiteral("secured") : QStringLiteral("plain")));
    }
    ctx.Done();
}

void SaveBookmark(CliContext& ctx, const QStringList& args) {
    const QString name = args.value(0).trimmed();
    // The name is already trimmed, so one made of spaces counts as empty; a missing argument ends
    // here too, since value(0) then gives an empty string.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        ctx.Failed(QStringLiteral("A bookmark needs a name that does not start with a dot."));
        return;
    }
    QString path;
    // Records the failure for the code after RunGuarded, while the rethrow still hands RunGuarded
    // the exception.
    bool failed = false;
    ctx.App().RunGuarded([&] {
        try {
            path = ctx.App().Servers().SaveCurrentServerAs(name);
        } catch (...) {
            failed = true;
            throw;
        }
    });
    if (failed) {
        ctx.Failed(QStringLiteral("The bookmark could not be saved."));
        return;
    }
    ctx.Out(QStringLiteral("Saved %1").arg(path));
    ctx.Done();
}

// The texts the file area tells a location's fate with.
const QString kFolderNotFound = QStringLiteral("The specified folder could not be found.");
// FilesLocation recognises the outcome by this wording. If the file area's text changed and this
// did not, a missing file would end as a success.
const QString kFileNotFound = QStringLiteral("The specified file could not be found.");

bool IsStartupListing(const CMyTask* task) {
    return dynamic_cast<const CMyStartupGetFileListTask*>(task) != nullptr;
}

// A link's place in the file area (what follows "Files" in its path), opened as the windowed program
// opens it: the folder it names, or, when that cannot be listed, the folder holding it with the named
// item picked there. The folder becomes the current one; its listing is printed like `ls`, or only the
// picked item's line.
void FilesLocation(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CliFilesFrontEnd& fe = CliFiles::FrontEnd(ctx);
    // Null, not just empty, means that no folder was opened; the callback tests isNull(). The row
    // and the last message are reset too, so that nothing from an earlier command counts for this
    // one.
    fe.startupFolder = QByteArray();
    fe.startupRow = -1;
    ctx.FrontEnd().lastMessage.clear();
    CMyTaskHandle listing;
    app.RunGuarded([&] { listing = app.Files().OpenStartupLocation(QStringToMac(args.value(0))); });
    if (!listing) {
        ctx.Failed(QStringLiteral("The location could not be asked for."));
        return;
    }
    // A listing that fails starts the listing of the folder holding it before it ends: the location is
    // settled when no start-up listing is left running.
    auto settled = [&ctx] {
        // Finished tasks may still be in the list, hence the test of fFinished; other kinds of
        // task, such as transfers, do not hold the command up.
        const std::vector<CMyTask*>& tasks = ctx.App().GetTasks();
        return std::none_of(tasks.begin(), tasks.end(),
                            [](const CMyTask* t) { return IsStartupListing(t) && !t->fFinished; });
    };
    CliWhenSettled(ctx, settled, [&ctx, &fe] {
        // Checked first because there is then no folder to print. A missing file is checked last:
        // its folder was opened, so it becomes the current one and is listed before the command
        // fails.
        if (ctx.FrontEnd().WasShown(kFolderNotFound)) {
            ctx.Failed(kFolderNotFound);
            return;
        }
        CMyFileListModel* view =
            fe.startupFolder.isNull() ? nullptr : ctx.App().Files().FindFolder(fe.startupFolder);
        if (!view) {
            // The listing failed otherwise; the session has shown why.
            ctx.Failed(QStringLiteral("The server did not carry out the command."));
            return;
        }
        CliFiles::SetCurrentFolder(fe.startupFolder);
        const std::vector<SMyFileItem>& items = view->Items();
        // The row is checked against the items as they are now. With 2 items, row 1 prints the
        // second one, while row -1 or 2 prints the whole folder.
        if (fe.startupRow >= 0 && size_t(fe.startupRow) < items.size()) {
            ctx.Out(CliFiles::ItemLine(items[size_t(fe.startupRow)]));
        } else {
            for (const SMyFileItem& item : items)
                ctx.Out(CliFiles::ItemLine(item));
        }
        if (ctx.FrontEnd().WasShown(kFileNotFound)) {
            ctx.Failed(kFileNotFound);
            return;
        }
        ctx.Done();
    });
}

// LocationCommands writes "files-location" literally, so renaming the command here means changing
// it there.
const CliCommandRegistrar kServerCommands(
    60, QStringLiteral("Bookmarks"),
    {
        {QStringLiteral("bookmarks"), QStringLiteral("bookmarks"),
         QStringLiteral("list the bookmarks (name, address, login, login kind)"), 0, 0, false, &Bookmarks},
        {QStringLiteral("bookmark"), QStringLiteral("bookmark NAME"),
         QStringLiteral("save the current server as a bookmark (its password goes to the keyring)"), 1, 1,
         true, &SaveBookmark},
        {QStringLiteral("files-location"), QStringLiteral("files-location PLACE"),
         QStringLiteral(
             "open a link's place in the file area (\"Uploads/readme.txt\" of "
             "vantrel://host/Files/Uploads/readme.txt): list the folder, or the item in its folder"),
         1, 1, true, &FilesLocation},
    });

} // namespace
