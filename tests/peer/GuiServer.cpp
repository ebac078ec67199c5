/*
 * Plays the server side of a session for tests, with one handler answering the clients and public
 * methods through which a test sends its own transactions. Everything the handler gets is stored
 * in mReceived for the test to inspect. The user list is shared by all connections: the test may
 * fill it, UserJoins and each completed login append to it, and list, information and chat
 * requests read from it.
 */
#include "peer/GuiServer.h"

#include "protocol/Catalogue.h"

using PeerWire::Fields;

GuiServer::GuiServer() {
    mPeer.SetHandler([this](PeerConnection& c, const PeerTransaction& t) { Handle(c, t); });
    // A refused exchange is a fault of the test, so it is said out loud.
    QObject::connect(&mPeer, &TestPeer::ConnectionAdded, &mPeer, [](PeerConnection* c) {
        QObject::connect(c, &PeerConnection::ProtocolError, c,
                         [](const QString& what) { qWarning("test server: %s", qPrintable(what)); });
        QObject::connect(c, &PeerConnection::Closed, c, [] {
            if (qEnvironmentVariableIsSet("GUI_SERVER_TRACE")) qWarning("test server: connection closed");
        });
    });
}

bool GuiServer::Start() {
    return mPeer.Listen();
}

int GuiServer::CountReceived(uint16_t type) const {
    // Each match adds 1, the comparison's true value; the count covers all clients since the
    // server was created.
    int n = 0;
    for (const PeerTransaction& t : mReceived)
        n += t.type == type;
    return n;
}

void GuiServer::SendToAll(uint16_t type, const QByteArray& fields) {
    for (PeerConnection* c : mPeer.Connections())
        if (c->IsOpen()) c->SendRequest(type, fields);
}

void GuiServer::SendChat(const QByteArray& line) {
    for (PeerConnection* c : mPeer.Connections())
        if (c->IsOpen()) c->SendRequest(Tran_ChatMsg, Fields().Add(Field_Data, line).Bytes());
}

void GuiServer::UserJoins(const SGuiUser& user) {
    // Added before the notice goes out, so a client that asks for the list afterwards finds the
    // user there too.
    users.push_back(user);
    for (PeerConnection* c : mPeer.Connections())
        if (c->IsOpen())
            c->SendRequest(Tran_NotifyChangeUser, Fields()
                                                      .AddInt(Field_UserID, user.id)
                                                      .AddInt(Field_UserIconID, uint16_t(user.icon))
                                                      .AddInt(Field_UserFlags, user.flags)
                                                      .Add(Field_UserName, user.name)
                                                      .Bytes());
}

void GuiServer::SendPrivateMessage(const SGuiUser& from, const QByteArray& text, const QByteArray& quote) {
    Fields f;
    f.AddInt(Field_UserID, from.id)
        .Add(Field_UserName, from.name)
        .AddInt(Field_Options, 1)
        .Add(Field_Data, text);
    // Without a quote the field is left out altogether, not sent empty.
    if (!quote.isEmpty()) f.Add(Field_QuotingMsg, quote);
    for (PeerConnection* c : mPeer.Connections())
        if (c->IsOpen()) c->SendRequest(Tran_ServerMsg, f.Bytes());
}

void GuiServer::Handle(PeerConnection& c, const PeerTransaction& t) {
    // Recorded before the switch, so types that only get the empty default reply are counted as
    // well.
    mReceived.push_back(t);
    if (qEnvironmentVariableIsSet("GUI_SERVER_TRACE")) qWarning("test server: got %u", unsigned(t.type));
    const Fields in = t.Fields();
    switch (t.type) {
    case Tran_Login:
        c.SendReply(t, Fields().AddInt(Field_Version, 190).Add(Field_ServerName, serverName).Bytes());
        if (agreement.isEmpty())
            c.SendRequest(Tran_ShowAgreement, Fields().AddInt(Field_NoServerAgreement, 1).Bytes());
        else
            c.SendRequest(Tran_ShowAgreement, Fields().Add(Field_Data, agreement).Bytes());
        break;
    case Tran_Agreed: {
        c.SendReply(t, Fields().Bytes());
        c.SendRequest(Tran_UserAccess, Fields().Add(Field_UserAccess, QByteArray(8, '\xFF')).Bytes());
        // The first client to agree gets id 100, the next 101. Other clients get no notice of the
        // arrival, unlike with UserJoins.
        SGuiUser self{mNextClientId++, int16_t(in.GetInt(Field_UserIconID)), 0, in.Get(Field_UserName)};
        users.push_back(self);
        break;
    }
    case Tran_GetOnlineUsers: {
        Fields out;
        for (const SGuiUser& u : users) {
            // The icon is signed in SGuiUser and goes out as the same 16 bits, so -1 is sent as
            // 65535.
            QByteArray record = PeerWire::U16(u.id) + PeerWire::U16(uint16_t(u.icon)) +
                                PeerWire::U16(u.flags) + PeerWire::U16(uint16_t(u.name.size())) + u.name;
            out.Add(Field_UserNameWithInfo, record);
        }
        c.SendReply(t, out.Bytes());
        break;
    }
    case Tran_GetClientInfo: {
        const uint16_t id = uint16_t(in.GetInt(Field_UserID));
        QByteArray name;
        // The search runs to the end, so of two users with one id the later gives the name; an
        // unknown id leaves it empty and still gets a reply.
        for (const SGuiUser& u : users)
            if (u.id == id) name = u.name;
        c.SendReply(t, Fields().Add(Field_UserName, name).Add(Field_Data, clientInfo).Bytes());
        break;
    }
    case Tran_ChatSend: {
        // Relayed as "name: text" (an emote as "*** name text") to everyone.
        const QByteArray who = users.empty() ? QByteArray("someone") : users.back().name;
        const QByteArray text = in.Get(Field_Data);
        // Names are padded on the left to 13 characters: "Ann" gets ten spaces before it, while a
        // longer name is kept whole. The line goes to every open connection, the sender's
        // included, and the request itself gets no reply.
        const QByteArray line = in.GetInt(Field_ChatOptions) == 1
                                    ? "\r *** " + who + " " + text
                                    : "\r" + who.rightJustified(13, ' ') + ":  " + text;
        SendChat(line);
        break;
    }
    case Tran_SendPrivMsg:
    case Tran_SetClientUserInfo:
    case Tran_KeepConnectionAlive:
    case Tran_DisconnectUser:
        // A change of user information is only recorded, with no reply. The other three get an
        // empty success, and a disconnect request drops nobody.
        if (t.type != Tran_SetClientUserInfo) c.SendReply(t, Fields().Bytes());
        break;
    default:
        c.SendReply(t, Fields().Bytes());
        break;
    }
}
