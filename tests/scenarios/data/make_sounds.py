#!/usr/bin/env python3
"""Writes the microphone files of the scenario tests, 16-bit WAV at 15625 Hz, the codec's frame
rate, so that the board passes their samples to the codec unchanged.

ramp.wav   mono, 2.5 s: frame i is 1000 + i mod 31000, never 0 and never twice in a row, so
           a recording of it shows where every played sample came from.
pairs.wav  stereo, four parts of 0.3 s; the left channel is always 1234, the right one
           alternates (-3, 0), then (3, 0), then stays 32767, then alternates (-32768, -32767):
           the averages of two successive right values are -1, 1, 32767 and -32767.
"""
import os
import struct
import wave

RATE = 15625
HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, channels, frames):
    with wave.open(os.path.join(HERE, name), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<%dh" % channels, *f) for f in frames))


def main():
    write("ramp.wav", 1, [(1000 + i % 31000,) for i in range(int(2.5 * RATE))])
    part = int(0.3 * RATE)
    right = []
    for pattern in ((-3, 0), (3, 0), (32767, 32767), (-32768, -32767)):
        right += [pattern[i % 2] for i in range(part)]
    write("pairs.wav", 2, [(1234, r) for r in right])


if __name__ == "__main__":
    main()
