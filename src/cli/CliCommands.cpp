/*
 * Holds the one table of shell commands, finds entries in it and lays out the help, and offers
 * handlers shared waits and a user lookup. Registrars fill the table group by group and keep it
 * sorted; name lookup and help then read that same table. The two task helpers both listen to the
 * task list: one checks a condition again after task ends until it holds, the other watches for
 * rows inserted while an operation runs, to learn which task it started.
 */
#include "cli/CliCommands.h"

#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/CMyTaskListView.h"
#include "client/MacText.h"

#include <QMetaObject>

#include <algorithm>
#include <memory>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A local static is built on first use, so a registrar in another source file can add its group
// whatever order the files are initialised in.
std::vector<CliCommandGroup>& Table() {
    static std::vector<CliCommandGroup> groups;
    return groups;
}

} // namespace

// The callback keeps `this`, so the context must still exist when the task ends. An empty
// `doneText` prints nothing.
void CliContext::TrackTask(CMyTaskHandle task, const QString& doneText) {
    TrackTask(task, [this, doneText] {
        if (!doneText.isEmpty()) Out(doneText);
    });
}

void CliWhenSettled(CliContext& ctx, std::function<bool()> settled, std::function<void()> then) {
    CMyTaskListView& list = ctx.App().GetTaskListView();
    // Lives with the task list: a wait the session outlives goes with it.
    auto* watch = new QObject(&list);
    struct SWait {
        std::function<bool()> settled;
        std::function<void()> then;
    };
    // The connection and the queued calls hold copies of `check`; sharing the state lets them
    // agree on whether the wait is over.
    auto wait = std::make_shared<SWait>(SWait{std::move(settled), std::move(then)});
    auto check = [watch, wait] {
        if (!wait->then || !wait->settled()) return;
        // Emptied before the call, so `then` runs once: if two tasks end in a row, two checks are
        // queued, and the second finds no `then` and returns. The explicit null is needed because
        // a moved-from std::function has no specified value.
        const std::function<void()> then = std::move(wait->then);
        wait->then = nullptr;
        watch->deleteLater();
        then();
    };
    // Checked after the handler that ended a task has returned, as a command waiting on one task is.
    QObject::connect(&list, &CMyTaskListView::TaskEnded, watch, [watch, check](const SMyTaskEnd&) {
        QMetaObject::invokeMethod(watch, check, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(watch, check, Qt::QueuedConnection);
}

CMyTaskHandle CliTaskStartedBy(CMyApplication& app, const std::function<void()>& start) {
    CMyTaskListView& list = app.GetTaskListView();
    CMyTaskHandle started;
    const QMetaObject::Connection added = QObject::connect(
        &list, &QAbstractItemModel::rowsInserted, &list, [&](const QModelIndex&, int first, int) {
            // Only rows inserted before `start` returns are seen; if none carries a task, the
            // handle stays as default constructed.
            if (const SMyTaskNameInfo* row = list.GetRow(first); row && row->task)
                started = row->task->Handle();
        });
    app.RunGuarded(start);
    // The slot writes to the local `started`, so the connection must not outlast this call.
    QObject::disconnect(added);
    return started;
}

void CliContext::Out(const QString& text) {
    FrontEnd().Out(text);
}

CliCommandRegistrar::CliCommandRegistrar(int order, const QString& title, std::vector<CliCommand> commands) {
    std::vector<CliCommandGroup>& groups = Table();
    groups.push_back({order, title, std::move(commands)});
    // Stable, so groups with the same order number stay in the order they were registered.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CliCommandGroup& a, const CliCommandGroup& b) { return a.order < b.order; });
}

const std::vector<CliCommandGroup>& CliCommandTable::Groups() {
    return Table();
}

const CliCommand* CliCommandTable::Find(const QString& name) {
    // Only the typed name is lowered, so names in the table must be lower case to be found. Of two
    // equal names, the one in the earlier group wins.
    const QString wanted = name.toLower();
    for (const CliCommandGroup& group : Table())
        for (const CliCommand& command : group.commands)
            if (command.name == wanted) return &command;
    return nullptr;
}

namespace {

constexpr int kHelpIndent = 2;      // before a usage
constexpr int kHelpGap = 2;         // between the usage column and the summary
constexpr int kSummaryIndent = 6;   // a summary below its usage
constexpr int kUsageMoreIndent = 4; // the further lines of a usage too long for one
constexpr int kNarrowest = 20;

// `text` broken at blanks into lines of at most `width` columns, the first indented by `first` blanks
// and the others by `next`; a word longer than a whole line is cut.
QStringList Wrap(const QString& text, int first, int next, int width) {
    QStringList lines;
    QString line = QString(first, QLatin1Char(' '));
    int indent = first;
    bool empty = true;
    const auto flush = [&] {
        lines << line;
        indent = next;
        line = QString(next, QLatin1Char(' '));
        empty = true;
    };
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!empty && line.size() + 1 + word.size() > width) flush();
        // Only a word wider than a whole line is cut.
        while (indent + word.size() > width) {
            // Here `line` holds just its indent, as a word this long has already forced a flush.
            // With width 20 and both indents 6, a word of 30 is cut into 14, 14 and 2. The width
            // must exceed the indents or the loop would not end; kNarrowest sees to that for the
            // help.
            line += word.left(width - indent);
            word.remove(0, width - indent);
            flush();
        }
        if (word.isEmpty()) continue;
        if (!empty) line += QLatin1Char(' ');
        line += word;
        empty = false;
    }
    if (!empty || lines.isEmpty()) lines << line;
    return lines;
}

bool FitsOnOneLine(const CliCommand& command, qsizetype column, int width) {
    // With column 20 and width 80, 24 columns go before the summary, which may then have 56.
    return command.usage.size() <= column &&
           kHelpIndent + column + kHelpGap + command.summary.size() <= width;
}

} // namespace

QString CliCommandTable::HelpText(int width) {
    width = std::max(width, kNarrowest);
    // The usage column is as wide as the usage that puts the most commands on one line with their
    // summaries; the others go on two.
    qsizetype column = 0;
    // Starts below zero so that the first candidate is taken even if nothing fits. On a tie the
    // narrower column wins: at width 40, usages of 5 and 16 with summaries of 21 and 10 give one
    // fitting line either way, so the column is 5.
    int mostOnOneLine = -1;
    for (const CliCommandGroup& candidateGroup : Table())
        for (const CliCommand& candidate : candidateGroup.commands) {
            int onOneLine = 0;
            for (const CliCommandGroup& group : Table())
                for (const CliCommand& command : group.commands)
                    onOneLine += FitsOnOneLine(command, candidate.usage.size(), width) ? 1 : 0;
            if (onOneLine > mostOnOneLine ||
                (onOneLine == mostOnOneLine && candidate.usage.size() < column)) {
                mostOnOneLine = onOneLine;
                column = candidate.usage.size();
            }
        }
    QStringList lines = Wrap(QStringLiteral("Commands (quote a word with blanks: msg \"Bob Smith\" hi):"), 0,
                             kHelpIndent, width);
    for (const CliCommandGroup& group : Table()) {
        lines << Wrap(QStringLiteral("%1:").arg(group.title), 0, kHelpIndent, width);
        for (const CliCommand& command : group.commands) {
            if (FitsOnOneLine(command, column, width)) {
                lines << QStringLiteral("%1%2%3%4")
                             .arg(QString(kHelpIndent, QLatin1Char(' ')), command.usage.leftJustified(column),
                                  QString(kHelpGap, QLatin1Char(' ')), command.summary);
                continue;
            }
            lines << Wrap(command.usage, kHelpIndent, kUsageMoreIndent, width);
            lines << Wrap(command.summary, kSummaryIndent, kSummaryIndent, width);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

int CliCommandTable::HelpWidth() {
    bool ok = false;
    const int columns = qEnvironmentVariable("COLUMNS").trimmed().toInt(&ok);
    if (ok && columns > 0) return columns;
    winsize size{};
    // Fails when standard output is a pipe or a file, which leaves the default of 80.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

bool CliFindUser(CliContext& ctx, const QString& text, uint16_t& id, QByteArray& name) {
    const CMyUserListView& users = ctx.App().GetUserListView();
    bool numeric = false;
    // An ID is tried before a name, so someone named "12" is found by name only while nobody has
    // ID 12. The range is checked before narrowing, or 65537 would turn into 1; 0 is left out
    // because it stands for no user.
    const uint value = text.toUInt(&numeric);
    if (numeric && value > 0 && value <= 0xFFFF && users.GetUserByID(uint16_t(value), name)) {
        id = uint16_t(value);
        return true;
    }
    name = QStringToMac(text);
    id = users.FindUserByName(name);
    if (id == 0) ctx.Failed(QStringLiteral("No such user: %1").arg(text));
    return id != 0;
}
