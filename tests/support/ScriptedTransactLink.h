#pragma once
// A byte stream for driving the transaction engine without sockets: the test (or fuzzer) appends the bytes
// "the server sent" and reads back what the engine wrote.

#include "protocol/TransactInternal.h"
#include "protocol/UTransport.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

class ScriptedTransactLink final : public TransactLink {
public:
    struct State {
        QByteArray incoming; // what the server sent; bytes before `readPos` have been received
        qsizetype readPos = 0;
        QByteArray outgoing; // everything the engine sent
        unsigned short transportStatus = kTransportStatus_Connected;
        bool connected = true;
        int disconnects = 0;
        int wakeUps = 0;
        int dataArrivedPosts = 0;
        // At most this many bytes per Receive call (0 = no limit), to exercise partial reads.
        unsigned long receiveLimit = 0;
    };

    // The state outlives the link so a test can still look at it after the engine disposed the link.
    explicit ScriptedTransactLink(State* state) : mState(state) {}

    void StartConnect(const void*, unsigned long, unsigned long) override {}
    unsigned short GetConnectStatus() override { return mState->transportStatus; }
    bool IsConnected() override { return mState->connected; }
    void Disconnect() override {
        mState->connected = false;
        ++mState->disconnects;
    }
    bool IsReadyToReceive(unsigned long count) override { return Available() >= count; }
    unsigned long Receive(void* buffer, unsigned long max) override {
        unsigned long n = std::min(max, Available());
        if (mState->receiveLimit) n = std::min(n, mState->receiveLimit);
        if (n == 0) return 0;
        std::memcpy(buffer, mState->incoming.constData() + mState->readPos, n);
        mState->readPos += static_cast<qsizetype>(n);
        return n;
    }
    void Send(const void* data, unsigned long size) override {
        mState->outgoing.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }
    void SendBuffer(void* buffer) override {
        Send(buffer, UTransport::GetBufferSize(buffer));
        UTransport::DisposeBuffer(buffer);
    }
    void PostWakeUp() override { ++mState->wakeUps; }
    void PostDataArrived() override { ++mState->dataArrivedPosts; }

private:
    unsigned long Available() const {
        return static_cast<unsigned long>(mState->incoming.size() - mState->readPos);
    }

    State* mState;
};
