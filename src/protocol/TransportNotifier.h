#pragma once
// Delivers a transport's notifications to its owner through the Qt event loop.
// Every notification is a queued call, so the owner's handler never runs inside the operation that caused
// it. Notifications still queued when the handler is changed or the notifier is destroyed are dropped.

#include "protocol/UTransport.h"

#include <memory>

class TransportNotifier {
public:
    TransportNotifier();
    ~TransportNotifier();
    TransportNotifier(const TransportNotifier&) = delete;
    TransportNotifier& operator=(const TransportNotifier&) = delete;

    // `object` is what the handler is told as the notifying object.
    void SetHandler(TMessageProc proc, void* context, void* object);
    bool HasHandler() const;
    void Post(unsigned long msg, const void* data = nullptr, unsigned long size = 0);

private:
    struct State;
    std::shared_ptr<State> mState;
};
