#!/usr/bin/env python3
"""Generates the client's short sounds as small 8-bit mono WAV files (run once; the files are committed).

Each sound is a few tones with a soft attack and decay; the numbers are the sound resources the client
plays: 1 alert, 128 message-board post, 129 chat, 130 join, 131 leave, 132 private message, 133 logged in,
134 error, 135 file transfer complete, 136 chat invitation, 137/138 windows snapping.
"""
import math
import os
import struct
import wave

RATE = 11025

SOUNDS = {
    1: [(880, 0.12), (660, 0.12)],
    128: [(523, 0.08), (784, 0.10)],
    129: [(1318, 0.05)],
    130: [(523, 0.07), (659, 0.07), (784, 0.09)],
    131: [(784, 0.07), (659, 0.07), (523, 0.09)],
    132: [(988, 0.09), (1318, 0.12)],
    133: [(392, 0.08), (523, 0.08), (659, 0.08), (784, 0.14)],
    134: [(220, 0.20)],
    135: [(659, 0.08), (880, 0.08), (1175, 0.12)],
    136: [(784, 0.08), (988, 0.08), (784, 0.08), (988, 0.10)],
    137: [(1760, 0.03)],
    138: [(1480, 0.03)],
}


def tone(freq, seconds):
    n = int(RATE * seconds)
    attack = max(1, int(RATE * 0.005))
    out = bytearray()
    for i in range(n):
        env = min(1.0, i / attack) * (1.0 - i / n) ** 1.5
        v = math.sin(2 * math.pi * freq * i / RATE) * env * 0.6
        out.append(int(128 + 127 * v))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for number, tones in SOUNDS.items():
        data = bytearray()
        for freq, seconds in tones:
            data += tone(freq, seconds)
        with wave.open(os.path.join(here, "%d.wav" % number), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(RATE)
            w.writeframes(bytes(data))


if __name__ == "__main__":
    main()
