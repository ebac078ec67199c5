// The terminal client's commands about online users: the list, a user's information, disconnecting one.
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"

namespace {

// Prints the list the application already holds and asks the server nothing, so the command is
// done at once. The name comes last because it may contain spaces: in "7 128 0 Ann Lee" everything
// after the third space is the name.
void Users(CliContext& ctx, const QStringList& args) {
    (void)args;
    const CMyUserListView& users = ctx.App().GetUserListView();
    for (int row = 0; row < users.GetItemCount(); ++row) {
        const SMyUserListItem* u = users.GetRow(row);
        ctx.Out(QStringLiteral("%1 %2 %3 %4")
                    .arg(u->id)
                    .arg(u->icon)
                    .arg(u->flags)
                    .arg(CliCommandLine::OneLine(MacToQString(u->name))));
    }
    ctx.Done();
}

void Info(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    uint16_t id = 0;
    QByteArray name;
    if (!CliFindUser(ctx, args[0], id, name)) return;
    // Set before the request goes out, so that the hold is in place when the answer comes; the
    // callback below collects it with HeldUserInfo.
    ctx.HoldUserInfo(id);
    CMyTaskHandle task;
    app.RunGuarded([&] { task = app.DoGetClientInfo(id, name); });
    ctx.TrackTask(task, [&ctx] {
        // value() gives an empty string for an entry that is not there, so a short list prints
        // blanks where indexing would go out of range.
        const QStringList info = ctx.HeldUserInfo();
        ctx.Out(QStringLiteral("%1:\n%2").arg(info.value(0), info.value(1)));
    });
}

// Reads args[0] unchecked, so it must be called with an argument. The closing text says "Asked"
// because it reports the request, not that the user is gone.
void Kick(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    uint16_t id = 0;
    QByteArray name;
    if (!CliFindUser(ctx, args[0], id, name)) return;
    CMyTaskHandle task;
    app.RunGuarded([&] { task = app.DoDisconnectUser(id, name, 0); });
    ctx.TrackTask(task, QStringLiteral("Asked the server to disconnect %1.").arg(args[0]));
}

const CliCommandRegistrar kUserCommands(
    10, QStringLiteral("Users"),
    {
        {QStringLiteral("users"), QStringLiteral("users"),
         QStringLiteral("one line per online user: id, icon, flags, name"), 0, 0, false, &Users},
        {QStringLiteral("info"), QStringLiteral("info USER"),
         QStringLiteral("a user's client information (USER is an id or an exact name)"), 1, 1, true, &Info},
        {QStringLiteral("kick"), QStringLiteral("kick USER"),
         QStringLiteral("disconnect a user (needs the privilege)"), 1, 1, true, &Kick},
    });

} // namespace
