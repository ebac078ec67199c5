#pragma once
// One connected user as the server keeps it; shared by the files of VantrelServer.

#include "peer/VantrelServer.h"

#include <QDateTime>

struct VantrelServer::User {
    uint16_t id = 0;
    PeerConnection* conn = nullptr; // null for the demo's bots
    QHostAddress address;
    ServerAccount account;
    bool loggedIn = false;
    bool joined = false;
    QByteArray name;
    int16_t icon = 0;
    uint16_t options = 0;
    QByteArray autoResponse;
    QDateTime since;
    // Secured login in progress.
    bool negotiated = false;
    bool md5 = false;
    QByteArray sessionKey;
};
