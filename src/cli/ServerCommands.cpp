#include "cli/ServerCommands.h"

#include "base/UError.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "cli/CliSession.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "servers/CMyTracker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// Listing a tracker: what the session shows goes to standard error, so standard output is the listing.
class CliTrackerFrontEnd : public CliFrontEnd {
public:
    void ShowStandardMessage(const QString& title, const QString& text, int16_t, int16_t, bool) override {
        Err(QStringLiteral("%1: %2").arg(title, text));
    }
    void ShowError(const SError& err, const QString& message, bool) override {
        Err(QStringLiteral("Error: %1 (%2)")
                .arg(message, QString::fromStdString(UError::GetDetailMessage(err))));
        failed = true;
    }
    bool failed = false;
};

} // namespace

int CliServers::RunTrackerListing(const QString& host, const QString& search, bool tunnel) {
    CliTrackerFrontEnd frontEnd;
    CMyApplication app(frontEnd);
    app.Prefs().Options().tunnelThroughHttp = tunnel;
    CMyTracker& servers = app.Servers();
    SMyTrackerInfo info;
    info.address = QStringToMac(host);
    info.name = info.address;
    const uint16_t id = servers.AddTrackerInList(info);
    if (!search.isEmpty()) servers.Tree().SetFilter(search);
    app.RunGuarded([&] { servers.RefreshTracker(id); });

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!servers.SearchTrackServTask(id)) loop.quit();
    });
    poll.start();
    if (servers.SearchTrackServTask(id)) loop.exec();

    const QByteArray status = servers.Tree().StatusText(id);
    if (status == "Refused") {
        frontEnd.Err(QStringLiteral("vantrel-cli: the tracker %1 refused the connection").arg(host));
        return kExitSessionFailed;
    }
    if (frontEnd.failed || status == "Closed") {
        frontEnd.Err(QStringLiteral("vantrel-cli: the listing of %1 did not complete").arg(host));
        return kExitSessionFailed;
    }
    for (const SMyServerInfo* server : servers.Tree().VisibleServers(id))
        frontEnd.Out(QStringLiteral("%1\t%2\t%3\t%4")
                         .arg(QString::fromLatin1(UTrackerProtocol::AddressText(server->ip, server->port)))
                         .arg(server->users)
                         .arg(CliCommandLine::OneLine(MacToQString(server->name)),
                              CliCommandLine::OneLine(MacToQString(server->description))));
    return kExitOK;
}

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
    WipeSecret(bookmark.password);
    return true;
}

QStringList CliServers::LocationCommands(const QByteArray& urlPath) {
    const CMyApplication::SMyStartupLocation where = CMyApplication::SplitStartupPath(urlPath);
    const QString rest = MacToQString(QByteArray::fromPercentEncoding(where.rest));
    if (where.news) {
        // Listed after the login as the windowed program opens it; the place stays as the link wrote it.
        QString place = MacToQString(where.rest);
        place.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return {QStringLiteral("news-location \"%1\"").arg(place)};
    }
    QString quoted = QLatin1Char('/') + rest;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return {QStringLiteral("cd \"%1\"").arg(quoted), QStringLiteral("ls")};
}

namespace {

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
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        ctx.Failed(QStringLiteral("A bookmark needs a name that does not start with a dot."));
        return;
    }
    QString path;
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

// The texts the news tells a location's fate with.
const QString kBundleNotFound = QStringLiteral("The specified bundle could not be found.");
const QString kCategoryNotFound = QStringLiteral("The specified category could not be found.");

bool WasShown(CliContext& ctx, const QString& text) {
    const std::vector<CliFrontEnd::SNotice>& held = ctx.FrontEnd().held;
    return ctx.FrontEnd().lastMessage == text ||
           std::any_of(held.begin(), held.end(),
                       [&](const CliFrontEnd::SNotice& n) { return n.text == text; });
}

// A link's place in the news (what follows "News" in its path): the news lists the bundle that holds it
// and picks the named entry, as the windowed program does when it opens the bundle's window. Printed
// like `news`: kind, article or item count, name.
void NewsLocation(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    const QByteArray location = QStringToMac(args.value(0));
    QByteArray trimmed = location;
    while (trimmed.endsWith('/'))
        trimmed.chop(1);
    const QByteArray path = UFileSys::ConvertUrlToPathData(trimmed);
    const QByteArray bundle = path.isEmpty() ? QByteArray() : UFileSys::GetParentPathData(path);
    const QByteArray name = path.isEmpty() ? QByteArray() : UFileSys::GetPathTargetName(path);

    ctx.FrontEnd().lastMessage.clear();
    const std::vector<CMyTask*> before = app.GetTasks();
    app.RunGuarded([&] { app.News().OpenStartupLocation(location); });
    CMyTask* task = nullptr;
    for (CMyTask* t : app.GetTasks())
        if (std::find(before.begin(), before.end(), t) == before.end()) task = t;
    if (!task) {
        ctx.Failed(QStringLiteral("The news location could not be asked for."));
        return;
    }
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&ctx, task, timer, bundle, name] {
        CMyApplication& app = ctx.App();
        const bool present = app.IsTaskInList(task);
        if (present && !task->fFinished) return;
        timer->stop();
        timer->deleteLater();
        if (!present) {
            // The server's reason is posted behind the failure: fail once it has been shown.
            QMetaObject::invokeMethod(
                qApp, [&ctx] { ctx.Failed(QStringLiteral("The server did not carry out the command.")); },
                Qt::QueuedConnection);
            return;
        }
        if (WasShown(ctx, kBundleNotFound)) {
            ctx.Failed(kBundleNotFound);
            return;
        }
        if (CMyNewsBundleModel* model = app.News().FindBundle(bundle))
            for (const SNewsCatItm& item : model->Items())
                ctx.Out(QStringLiteral("%1\t%2\t%3")
                            .arg(item.IsBundle()     ? QStringLiteral("bundle")
                                 : item.IsCategory() ? QStringLiteral("category")
                                                     : QStringLiteral("other"))
                            .arg(item.count)
                            .arg(CliCommandLine::OneLine(MacToQString(item.name))));
        if (!name.isEmpty() && WasShown(ctx, kCategoryNotFound)) {
            ctx.Failed(kCategoryNotFound);
            return;
        }
        ctx.Done();
    });
    timer->start();
}

const CliCommandRegistrar kServerCommands(
    60, QStringLiteral("Bookmarks"),
    {
        {QStringLiteral("bookmarks"), QStringLiteral("bookmarks"),
         QStringLiteral("list the bookmarks (name, address, login, login kind)"), 0, 0, false, &Bookmarks},
        {QStringLiteral("bookmark"), QStringLiteral("bookmark NAME"),
         QStringLiteral("save the current server as a bookmark (its password goes to the keyring)"), 1, 1,
         true, &SaveBookmark},
        {QStringLiteral("news-location"), QStringLiteral("news-location PLACE"),
         QStringLiteral(
             "open a link's place in the news (\"Tech/General\" of vantrel://host/News/Tech/General): "
             "list the bundle holding it"),
         1, 1, true, &NewsLocation},
    });

} // namespace
