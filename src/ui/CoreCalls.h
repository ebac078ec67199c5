#pragma once
// Operations of the session core that arrive with later features (chat sending, private chat, private
// messages). The windows call them through these adapters, which compile to nothing until the core has the
// operation and call it once it does, so a button or key for such a command is shown only when it works.

#include "client/CMyApplication.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace CoreCalls {

template <typename App = CMyApplication> constexpr bool HasChatSend() {
    return requires(App & a, const QByteArray& t, bool e) {
        a.DoChatSend(t, e);
    }
    || requires(App & a, bool e) {
        a.DoChatSend(e);
    };
}

// Sends the public chat line `text` (emote: the action form). The core's form that reads the entry itself
// takes it through the front end; the form with the text gets it here.
template <typename App = CMyApplication> bool ChatSend(App& app, const QByteArray& text, bool emote) {
    if constexpr (requires { app.DoChatSend(text, emote); }) {
        app.DoChatSend(text, emote);
        return true;
    } else if constexpr (requires { app.DoChatSend(emote); }) {
        (void)text;
        app.DoChatSend(emote);
        return true;
    } else {
        (void)app;
        (void)text;
        (void)emote;
        return false;
    }
}

// The form of chat sending that is handed the line (the other reads the entry through the front end).
template <typename App = CMyApplication> constexpr bool ChatSendTakesText() {
    return requires(App & a, const QByteArray& t, bool e) {
        a.DoChatSend(t, e);
    };
}

// Following a vantrel: URL from the command line (the application message for URLs).
template <typename App = CMyApplication> constexpr bool HasGoVantrelURL() {
    return requires(App & a, const void* d, unsigned long n) {
        a.DoGoVantrelURL(d, n);
    };
}

// Opening a document given to the program (bookmark files).
template <typename App = CMyApplication> constexpr bool HasOpenDocument() {
    return requires(App & a, const QString& p) {
        a.OpenDocument(p);
    };
}

template <typename App = CMyApplication> bool OpenDocument(App& app, const QString& path) {
    if constexpr (requires { app.OpenDocument(path); }) {
        app.OpenDocument(path);
        return true;
    } else {
        (void)app;
        (void)path;
        return false;
    }
}

template <typename App = CMyApplication> constexpr bool HasOpenPrivateChat() {
    return requires(App & a, uint16_t id) {
        a.DoOpenPrivateChat(id);
    };
}

template <typename App = CMyApplication> bool OpenPrivateChat(App& app, uint16_t userId) {
    if constexpr (requires { app.DoOpenPrivateChat(userId); }) {
        app.DoOpenPrivateChat(userId);
        return true;
    } else {
        (void)app;
        (void)userId;
        return false;
    }
}

template <typename App = CMyApplication> constexpr bool HasSendPrivMsg() {
    return requires(App & a, uint16_t id, const QByteArray& n) {
        a.DoSendPrivMsg(id, n);
    };
}

template <typename App = CMyApplication> bool SendPrivMsg(App& app, uint16_t userId, const QByteArray& name) {
    if constexpr (requires { app.DoSendPrivMsg(userId, name); }) {
        app.DoSendPrivMsg(userId, name);
        return true;
    } else {
        (void)app;
        (void)userId;
        (void)name;
        return false;
    }
}

template <typename App = CMyApplication> constexpr bool HasBroadcast() {
    return requires(App & a) {
        a.DoBroadcast();
    };
}

template <typename App = CMyApplication> bool Broadcast(App& app) {
    if constexpr (requires { app.DoBroadcast(); }) {
        app.DoBroadcast();
        return true;
    } else {
        (void)app;
        return false;
    }
}

} // namespace CoreCalls
