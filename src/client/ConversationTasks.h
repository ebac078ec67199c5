/*
 * Declares the request tasks behind private chats, private messages and broadcasts. Each one
 * builds and sends its request in its constructor, so creating the object is what starts the work,
 * and Process later deals with the reply.
 */
#pragma once
// Tasks of the conversation features: opening and joining private chats, sending private messages and
// broadcasts.

#include "client/CMyTask.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// Field_Options of Tran_SendPrivMsg.
enum : uint16_t {
    // These are plain numbers and not bits: 3 is a refused chat, not 1 and 2 combined, so a
    // message carries one of them.
    kPrivMsg_Normal = 1,
    kPrivMsg_RefusedMessage = 2,
    kPrivMsg_RefusedChat = 3,
    kPrivMsg_AutomaticResponse = 4,
};

class CMyInviteNewChatTask : public CMyTransactTask {
public:
    CMyInviteNewChatTask(CMyApplication& app, const uint16_t* userIds, unsigned count);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }
};

class CMyJoinChatTask : public CMyTransactTask {
public:
    CMyJoinChatTask(CMyApplication& app, uint32_t chatId);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    // Kept so that Process can find the chat again, either to close its window or to fill it.
    uint32_t fChatID;
};

class CMySendPrivMsgTask : public CMyTransactTask {
public:
    // `text` null (or size 0) sends no Field_Data; `quote` null sends no Field_QuotingMsg.
    CMySendPrivMsgTask(CMyApplication& app, uint16_t userId, const void* text, unsigned long size,
                       uint16_t options, const void* quote = nullptr, unsigned long quoteSize = 0);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }
};

class CMyBroadcastTask : public CMyTransactTask {
public:
    CMyBroadcastTask(CMyApplication& app, const void* text, unsigned long size);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }
};
