#pragma once
// Tasks of the online-user list: fetching the list, a user's client information, disconnecting a user.

#include "client/CMyTask.h"

#include <QByteArray>

#include <cstdint>

// Modifier bits of DoDisconnectUser: bit 2 disconnects with mode 1, bit 1 with mode 2 (each confirmed).
constexpr uint16_t kDisconnectModifierBit1 = 1u << 1;
constexpr uint16_t kDisconnectModifierBit2 = 1u << 2;

class CMyGetOnlineUsersTask : public CMyTransactTask {
public:
    // Without a description (the keep-alive of old servers) the users window keeps its status line.
    CMyGetOnlineUsersTask(CMyApplication& app, const QByteArray& description);
    void Process() override;
    QByteArray GetShortDesc() override;
};

class CMyGetClientInfoTask : public CMyTransactTask {
public:
    CMyGetClientInfoTask(CMyApplication& app, uint16_t userId, const QByteArray& name);
    void Process() override;
    QByteArray GetShortDesc() override;

private:
    uint16_t fUserID;
    QByteArray fName;
};

class CMyDisconnectUserTask : public CMyTransactTask {
public:
    CMyDisconnectUserTask(CMyApplication& app, uint16_t userId, const QByteArray& name, uint16_t mode);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fName;
};
