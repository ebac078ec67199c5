// The terminal client's conversation commands: public chat, private messages, broadcasts, private chats.
#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"

#include <functional>

namespace {

// Handlers for talking to other users, reached through the table at the end, where
// CliSession::RunCommand finds them by name and passes the split arguments. A handler checks its
// arguments, calls the application and then ends the command with Done, Failed or TrackTask; until
// one of these takes effect the session stays busy and reads no further line. Sends that start a
// task wait for its result, while chat lines, declining, subjects and leaving finish as soon as
// the call returns. Text the application would ask the user for travels through the front end's
// pendingText, set just before the call and reset after it.
void SayOrEmote(CliContext& ctx, const QString& text, bool emote) {
    CMyApplication& app = ctx.App();
    CliFrontEnd& fe = ctx.FrontEnd();
    const uint32_t sentBefore = app.Prefs().Counters().chatBytesSent;
    // Cleared so that a message found after the call can only come from this send.
    fe.lastMessage.clear();
    app.RunGuarded([&] { app.DoChatSend(QStringToMac(text), emote); });
    // Nothing counted: refused (privilege, length); the message says why.
    if (app.Prefs().Counters().chatBytesSent == sentBefore && !fe.lastMessage.isEmpty())
        ctx.Failed(QStringLiteral("The chat line was not sent."));
    else
        ctx.Done();
}

void Say(CliContext& ctx, const QStringList& args) {
    SayOrEmote(ctx, args[0], false);
}

void Me(CliContext& ctx, const QStringList& args) {
    SayOrEmote(ctx, args[0], true);
}

// Runs a command that asks its front end for the text to send (a message window in the windowed
// program), handing it `text`, and reports `done` once the task it started has ended well.
void SendText(CliContext& ctx, const QString& text, const std::function<void()>& send, const QString& done) {
    CMyApplication& app = ctx.App();
    // Must be in place before `send` runs and be gone afterwards, so the text answers this request
    // and not a later one.
    ctx.FrontEnd().pendingText = text;
    const CMyTaskHandle task = CliTaskStartedBy(app, send);
    ctx.FrontEnd().pendingText.reset();
    ctx.TrackTask(task, done);
}

void Msg(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    uint16_t id = 0;
    QByteArray name;
    // Returning without Done or Failed relies on CliFindUser having failed the command; otherwise
    // the session would stay busy.
    if (!CliFindUser(ctx, args[0], id, name)) return;
    // The lambda holds `id` and `name` by reference, so it must not be kept beyond this call.
    SendText(
        ctx, args[1], [&] { app.DoSendPrivMsg(id, name); }, QStringLiteral("Message sent."));
}

void Reply(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    // CliSession keeps just the newest message window and closes the one before: after windows 5
    // and 6, the reply goes to 6, and 0 means none has arrived.
    const uint32_t window = ctx.LastPrivateMessage();
    if (!window) {
        ctx.Failed(QStringLiteral("No private message to reply to."));
        return;
    }
    SendText(
        ctx, args[0], [&] { app.DoReplyPrivMsg(window); }, QStringLiteral("Message sent."));
}

void Broadcast(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    SendText(
        ctx, args[0], [&] { app.DoBroadcast(); }, QStringLiteral("Broadcast sent."));
}

void Chat(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    uint16_t id = 0;
    QByteArray name;
    if (!CliFindUser(ctx, args[0], id, name)) return;
    // Declared outside the lambda to carry the result out. If the call assigns nothing, the handle
    // stays empty, which CliSession::TrackTask reports as a command that was not sent.
    CMyTaskHandle task;
    app.RunGuarded([&] { task = app.DoOpenPrivateChat(id); });
    ctx.TrackTask(task, QStringLiteral("Invited %1 to a private chat.").arg(args[0]));
}

// The private chat a command names; 0 (and the command failed) when the text is no chat number.
uint32_t ChatNumber(CliContext& ctx, const QString& text) {
    bool ok = false;
    const uint32_t chatId = text.toUInt(&ok);
    // Zero is refused even though it parses, because callers read 0 as failure. "abc", "-1" and
    // "4294967296" (one above the 32-bit range) fail in toUInt.
    if (!ok || chatId == 0) {
        ctx.Failed(QStringLiteral("Not a chat number: %1").arg(text));
        return 0;
    }
    return chatId;
}

// A private chat we are in; 0 (and the command failed) otherwise.
uint32_t OpenChat(CliContext& ctx, const QString& text) {
    const uint32_t chatId = ChatNumber(ctx, text);
    // Testing `chatId` first keeps a bad number from failing the command twice, which would report
    // it twice and schedule RunNext twice in the shell.
    if (chatId && !ctx.App().GetChatWinByID(chatId)) {
        ctx.Failed(QStringLiteral("No private chat %1 is open.").arg(chatId));
        return 0;
    }
    return chatId;
}

void PJoin(CliContext& ctx, const QStringList& args) {
    // ChatNumber rather than OpenChat, since an invited user has no window for this chat yet.
    const uint32_t chatId = ChatNumber(ctx, args[0]);
    if (!chatId) return;
    CMyApplication& app = ctx.App();
    CMyTaskHandle task;
    app.RunGuarded([&] { task = app.DoAcceptChatInvite(chatId); });
    ctx.TrackTask(task, QStringLiteral("Joined private chat %1.").arg(chatId));
}

void PDecline(CliContext& ctx, const QStringList& args) {
    const uint32_t chatId = ChatNumber(ctx, args[0]);
    if (!chatId) return;
    CMyApplication& app = ctx.App();
    // No task comes back to follow, so Done means the call returned, not that the server confirmed
    // it.
    app.RunGuarded([&] { app.DoRejectChatInvite(chatId); });
    ctx.Done();
}

void PSay(CliContext& ctx, const QStringList& args) {
    const uint32_t chatId = OpenChat(ctx, args[0]);
    if (!chatId) return;
    CMyApplication& app = ctx.App();
    app.RunGuarded([&] { app.DoPrivChatSend(chatId, QStringToMac(args[1]), false); });
    // A notice raised by the send does not fail the command; CommandDone prints it through
    // FlushHeld.
    ctx.Done();
}

void PSubject(CliContext& ctx, const QStringList& args) {
    const uint32_t chatId = OpenChat(ctx, args[0]);
    if (!chatId) return;
    CMyApplication& app = ctx.App();
    // DoSetChatSubject takes only the chat number; the new subject reaches it through pendingText.
    ctx.FrontEnd().pendingText = args[1];
    app.RunGuarded([&] { app.DoSetChatSubject(chatId); });
    ctx.FrontEnd().pendingText.reset();
    ctx.Done();
}

void PLeave(CliContext& ctx, const QStringList& args) {
    const uint32_t chatId = OpenChat(ctx, args[0]);
    if (!chatId) return;
    CMyApplication& app = ctx.App();
    app.RunGuarded([&] { app.DoClosePrivateChat(chatId); });
    ctx.Done();
}

// The two numbers are the least and most arguments. RunCommand checks the minimum before calling,
// which is what lets handlers index args[0] and args[1] directly. The flag lets the last argument
// take the rest of the line: `msg "Ann Lee" see you soon` gives "Ann Lee" and "see you soon". A
// name with blanks needs quotes in msg but not in chat, where it is the last argument.
const CliCommandRegistrar kConversationCommands(
    20, QStringLiteral("Conversation"),
    {
        {QStringLiteral("say"), QStringLiteral("say TEXT"), QStringLiteral("a line to the public chat"), 1, 1,
         true, &Say},
        {QStringLiteral("me"), QStringLiteral("me TEXT"), QStringLiteral("the same as an action"), 1, 1, true,
         &Me},
        {QStringLiteral("msg"), QStringLiteral("msg USER TEXT"), QStringLiteral("a private message"), 2, 2,
         true, &Msg},
        {QStringLiteral("reply"), QStringLiteral("reply TEXT"),
         QStringLiteral("answer the last private message received"), 1, 1, true, &Reply},
        {QStringLiteral("broadcast"), QStringLiteral("broadcast TEXT"),
         QStringLiteral("a message to every user (needs the privilege)"), 1, 1, true, &Broadcast},
        {QStringLiteral("chat"), QStringLiteral("chat USER"), QStringLiteral("open a private chat with USER"),
         1, 1, true, &Chat},
        {QStringLiteral("pjoin"), QStringLiteral("pjoin ID"),
         QStringLiteral("join private chat ID (after an invitation)"), 1, 1, false, &PJoin},
        {QStringLiteral("pdecline"), QStringLiteral("pdecline ID"),
         QStringLiteral("decline the invitation to private chat ID"), 1, 1, false, &PDecline},
        {QStringLiteral("psay"), QStringLiteral("psay ID TEXT"), QStringLiteral("a line to private chat ID"),
         2, 2, true, &PSay},
        {QStringLiteral("psubject"), QStringLiteral("psubject ID TEXT"),
         QStringLiteral("set the subject of private chat ID"), 2, 2, true, &PSubject},
        {QStringLiteral("pleave"), QStringLiteral("pleave ID"), QStringLiteral("leave private chat ID"), 1, 1,
         false, &PLeave},
    });

} // namespace
