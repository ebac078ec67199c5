#pragma once
// Playing the client's bundled sounds (resource numbers 1 and 128-138). Sounds are short WAV files built
// into the program; they are handed to the desktop's sound player (PipeWire, PulseAudio or ALSA) so the
// program needs no audio library of its own.

#include <QString>

#include <cstdint>
#include <functional>

class USound {
public:
    // Looks for a player; false when none is installed (sound then stays off for the run).
    static bool Init();
    static bool IsAvailable();
    // Sound playing as a whole ("Play Sounds for:").
    static void SetCanPlay(bool canPlay);
    static bool IsCanPlay();
    // Plays sound `id` when playing is on and the sound exists; never waits for it to end.
    static void Play(int16_t id);
    static bool HasSound(int16_t id);

    // Observes every sound actually started (tests).
    using Observer = std::function<void(int16_t id)>;
    static void SetObserver(Observer observer);

private:
    static QString ExtractedPath(int16_t id);
};
