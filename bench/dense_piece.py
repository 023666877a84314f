#!/usr/bin/env python3
"""Writes the dense ten-voice piece of the offline speed comparison (bench/offline-vs-fluidsynth).

Ten independent lines, each holding one key at a time and moving to the next with no gap,
so that ten keys are down all the time; notes last 0.2 to 1.2 s, velocities 50..120, keys
36..96; the sustain pedal goes down for 1.5 s out of every 4. Deterministic (a fixed linear
congruential generator), 60 s of notes followed by 2 s of silence before the end of the
track, at 120 quarter notes per minute (480 ticks per quarter note, so 960 ticks per second).

Usage: dense_piece.py OUTPUT.mid [SECONDS]
Standard library only.
"""
import struct
import sys

PPQN = 480
TICKS_PER_SECOND = 960  # 120 quarter notes per minute


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Lcg:
    def __init__(self, seed):
        self.x = seed

    def next(self):
        self.x = (1664525 * self.x + 1013904223) % (1 << 32)
        return self.x

    def uniform(self, lo, hi):
        return lo + (hi - lo) * (self.next() >> 8) / float(1 << 24)


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    end = int(seconds * TICKS_PER_SECOND)
    rng = Lcg(20240611)
    events = []  # (tick, order, bytes): note-offs (order 0) before note-ons (order 1) at one tick
    for line in range(10):
        centre = 36 + line * 6
        t = int(rng.uniform(0, 0.3) * TICKS_PER_SECOND)
        while t < end:
            length = int(rng.uniform(0.2, 1.2) * TICKS_PER_SECOND)
            key = max(36, min(96, centre + int(rng.uniform(-5, 6))))
            velocity = int(rng.uniform(50, 121))
            off = min(t + length, end)
            events.append((t, 1, bytes([0x90, key, velocity])))
            events.append((off, 0, bytes([0x80, key, 0])))
            t = off
    for bar in range(0, end, 4 * TICKS_PER_SECOND):
        events.append((bar, 2, bytes([0xB0, 64, 127])))
        events.append((bar + int(1.5 * TICKS_PER_SECOND), 2, bytes([0xB0, 64, 0])))
    events.sort(key=lambda e: (e[0], e[1]))

    data = bytearray()
    data += var_len(0) + bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])  # 500000 us per quarter
    now = 0
    for tick, _, msg in events:
        data += var_len(tick - now) + msg
        now = tick
    data += var_len(end + 2 * TICKS_PER_SECOND - now) + bytes([0xFF, 0x2F, 0x00])
    with open(out, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQN))
        f.write(b"MTrk" + struct.pack(">I", len(data)) + bytes(data))


if __name__ == "__main__":
    main()
