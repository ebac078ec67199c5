#pragma once
// The terminal client's commands: one table of name, usage line, summary and handler, read through one
// argument splitter (CliCommandLine.h) and printed by `help`.
//
// A feature adds its commands from a file of its own (src/cli/FileCommands.cpp, ...; the folder is
// globbed, so rerun cmake after adding one): at namespace scope there, a registrar puts its entries into
// the table when the program starts, e.g.
//
//     const CliCommandRegistrar kFileCommands(30, QStringLiteral("Files"), {
//         {QStringLiteral("get"), QStringLiteral("get PATH [FOLDER]"), QStringLiteral("download a file"),
//          1, 2, false, &Get},
//     });
//
// (order of the group in `help`, group title, then the entries: name, usage line, summary, the least and
// the most number of arguments, whether the last one takes the rest of the line, and the handler). The
// runner splits the arguments (double quotes and backslashes as in a shell) and checks their number
// before calling a handler (a missing one prints the usage line).
//
// A handler reports exactly once how its command went, through the CliContext it is given:
//   ctx.Done()          the command is finished; the next one runs.
//   ctx.Failed(text)    the command failed with this text. Throwing an SError does the same with its
//                       message; with -c a failure ends the run.
//   ctx.TrackTask(task, doneText or onSuccess)
//                       the operation the handler just called started `task` (the handle it returned):
//                       the command ends when that task announces its end, printing `doneText` (or
//                       running `onSuccess`) when it succeeded, and the error the session showed when it
//                       failed. Without a task (the session refused before sending), the command fails
//                       with the message the session showed.
// Call the session's operations through App().RunGuarded(...): the errors and alerts it shows meanwhile
// are held and become the cause of the command's failure, printed once on standard error.
// Output goes through ctx.Out (standard output, one line, control characters made visible). Ctrl-C ends
// the running command ("Cancelled."); a handler whose work should stop then too gives ctx.SetCancel.

#include "client/CMyTask.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class CMyApplication;
class CliFrontEnd;

class CliContext {
public:
    virtual ~CliContext() = default;
    virtual CMyApplication& App() = 0;
    virtual CliFrontEnd& FrontEnd() = 0;
    // True in the interactive shell, false while running -c.
    virtual bool Interactive() const = 0;

    virtual void Done() = 0;
    virtual void Failed(const QString& message) = 0;
    virtual void TrackTask(CMyTaskHandle task, std::function<void()> onSuccess) = 0;
    void TrackTask(CMyTaskHandle task, const QString& doneText);

    void Out(const QString& text);

    // The last private message received (its window), answered by `reply`; 0 when none.
    virtual uint32_t LastPrivateMessage() const = 0;
    // The client information of `userId` arriving while the command runs is kept for it instead of being
    // printed on its own; HeldUserInfo gives its title and text.
    virtual void HoldUserInfo(uint16_t userId) = 0;
    virtual QStringList HeldUserInfo() const = 0;
    // Ends the session (quit).
    virtual void EndSession() = 0;
    // Lets `ms` pass with the session running, then the command is done.
    virtual void WaitFor(int ms) = 0;
    // What Ctrl-C does to the running command besides ending it (stopping a transfer); cleared when the
    // command ends.
    virtual void SetCancel(std::function<void()> cancel) = 0;
};

using CliHandler = void (*)(CliContext& ctx, const QStringList& args);

struct CliCommand {
    QString name;
    QString usage;   // "msg USER TEXT"
    QString summary; // one line for help
    int minArgs = 0;
    int maxArgs = 0;
    bool lastTakesRest = false; // the last argument is the rest of the line
    CliHandler handler = nullptr;
};

struct CliCommandGroup {
    int order = 0;
    QString title;
    std::vector<CliCommand> commands;
};

namespace CliCommandTable {
const std::vector<CliCommandGroup>& Groups();
const CliCommand* Find(const QString& name);
// The text of `help` for a terminal of `width` columns: the groups in their order, each command's usage
// and summary on one line where they fit, else the usage on a line of its own and the summary indented
// below it; longer texts are wrapped at blanks, so no line is wider than `width`.
QString HelpText(int width);
// The width `help` wraps to: COLUMNS when set, else the terminal's width, else 80.
int HelpWidth();
} // namespace CliCommandTable

class CliCommandRegistrar {
public:
    CliCommandRegistrar(int order, const QString& title, std::vector<CliCommand> commands);
};

// Calls `then` once `settled()` holds: on the next turn of the event loop when it holds already, else
// after the end of a task that makes it hold. For waits on several tasks (all transfers ended, a location
// whose listing may start another one); no polling.
void CliWhenSettled(CliContext& ctx, std::function<bool()> settled, std::function<void()> then);
// Runs `start`, an operation that reaches the session through the front end and starts at most one task,
// and gives that task (none when it was refused).
CMyTaskHandle CliTaskStartedBy(CMyApplication& app, const std::function<void()>& start);

// Shared by the handlers: the online user `text` names, an id someone has or an exact name; false (and
// the command failed with "No such user") when no one online matches.
bool CliFindUser(CliContext& ctx, const QString& text, uint16_t& id, QByteArray& name);
