// Records the messages a transport sends its handler, for tests that wait on them.
#pragma once

#include <algorithm>
#include <vector>

struct TransportRecorder {
    std::vector<unsigned long> messages;
    static void Proc(void* context, void*, unsigned long msg, const void*, unsigned long) {
        static_cast<TransportRecorder*>(context)->messages.push_back(msg);
    }
    int Count(unsigned long msg) const { return int(std::count(messages.begin(), messages.end(), msg)); }
};
