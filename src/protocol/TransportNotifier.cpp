/*
 * Hands messages to a registered handler later, from the event loop of the application object,
 * instead of calling it on the spot. Post copies the payload and the current generation into a
 * queued call; that call shares ownership of the State, so it can still look at it after the
 * notifier is gone. It runs the handler when the generation is unchanged, which is how SetHandler
 * and the destructor cancel what is already queued.
 */
#include "protocol/TransportNotifier.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

struct TransportNotifier::State {
    TMessageProc proc = nullptr;
    void* context = nullptr;
    void* object = nullptr;
    // Bumped whenever the handler changes or the notifier goes away, so older queued calls are dropped.
    uint64_t generation = 0;
};

TransportNotifier::TransportNotifier() : mState(std::make_shared<State>()) {}

TransportNotifier::~TransportNotifier() {
    ++mState->generation;
    mState->proc = nullptr;
}

void TransportNotifier::SetHandler(TMessageProc proc, void* context, void* object) {
    ++mState->generation;
    mState->proc = proc;
    mState->context = context;
    mState->object = object;
}

bool TransportNotifier::HasHandler() const {
    return mState->proc != nullptr;
}

void TransportNotifier::Post(unsigned long msg, const void* data, unsigned long size) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !mState->proc) return;
    QByteArray copy;
    // The copy is needed because the caller's bytes may be gone by the time the handler runs;
    // empty data reaches the handler as null with size 0.
    if (data && size) copy = QByteArray(static_cast<const char*>(data), qsizetype(size));
    const uint64_t generation = mState->generation;
    QMetaObject::invokeMethod(
        app,
        [state = mState, generation, msg, copy] {
            if (state->generation != generation || !state->proc) return;
            state->proc(state->context, state->object, msg, copy.isEmpty() ? nullptr : copy.constData(),
                        static_cast<unsigned long>(copy.size()));
        },
        Qt::QueuedConnection);
}
