#include "cli/CliCommands.h"

#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"

#include <algorithm>

namespace {

std::vector<CliCommandGroup>& Table() {
    static std::vector<CliCommandGroup> groups;
    return groups;
}

} // namespace

void CliContext::TrackNewTask(const std::vector<CMyTask*>& before, const QString& doneText) {
    TrackNewTask(before, [this, doneText] {
        if (!doneText.isEmpty()) Out(doneText);
    });
}

void CliContext::Out(const QString& text) {
    FrontEnd().Out(text);
}

CliCommandRegistrar::CliCommandRegistrar(int order, const QString& title, std::vector<CliCommand> commands) {
    std::vector<CliCommandGroup>& groups = Table();
    groups.push_back({order, title, std::move(commands)});
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CliCommandGroup& a, const CliCommandGroup& b) { return a.order < b.order; });
}

const std::vector<CliCommandGroup>& CliCommandTable::Groups() {
    return Table();
}

const CliCommand* CliCommandTable::Find(const QString& name) {
    const QString wanted = name.toLower();
    for (const CliCommandGroup& group : Table())
        for (const CliCommand& command : group.commands)
            if (command.name == wanted) return &command;
    return nullptr;
}

QString CliCommandTable::HelpText() {
    qsizetype width = 0;
    for (const CliCommandGroup& group : Table())
        for (const CliCommand& command : group.commands)
            width = std::max(width, command.usage.size());
    QStringList lines;
    lines << QStringLiteral("Commands (quote a word with blanks: msg \"Bob Smith\" hi):");
    for (const CliCommandGroup& group : Table()) {
        lines << QStringLiteral("%1:").arg(group.title);
        for (const CliCommand& command : group.commands)
            lines << QStringLiteral("  %1  %2").arg(command.usage.leftJustified(width), command.summary);
    }
    return lines.join(QLatin1Char('\n'));
}

bool CliFindUser(CliContext& ctx, const QString& text, uint16_t& id, QByteArray& name) {
    const CMyUserListView& users = ctx.App().GetUserListView();
    bool numeric = false;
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
