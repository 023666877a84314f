#!/usr/bin/env python3
"""Writes oblanto-demo.mid, the piece that oblanto-render plays when it is given no input.

"Morning in D": ten bars in 4/4 at 100 quarter notes per minute, slowing down over the last
bar. Track 1 carries the tempo map, track 2 the right hand (an opening chord, the melody, a
fast sixteenth-note run and the closing chord), track 3 the left hand (broken chords) and the
sustain pedal, changed at every bar line. The note tracks use running status.

Regenerate with:  python3 resources/demo/make_demo.py   (from the repository root)
The build embeds the .mid as a byte array (app/CMakeLists.txt), so commit both files.
"""
import os
import struct

PPQN = 480
BEAT = PPQN
BAR = 4 * BEAT


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track_chunk(events, running_status):
    """events: (tick, sort_key, bytes). Returns an MTrk chunk ending with End of Track."""
    events = sorted(events, key=lambda e: (e[0], e[1]))
    data = bytearray()
    now = 0
    status = None
    for tick, _, msg in events:
        data += var_len(tick - now)
        now = tick
        if running_status and msg[0] < 0xF0 and msg[0] == status:
            data += msg[1:]
        else:
            data += msg
        status = msg[0] if msg[0] < 0xF0 else None
    data += var_len(0) + bytes([0xFF, 0x2F, 0x00])
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def meta_name(text):
    raw = text.encode("ascii")
    return bytes([0xFF, 0x03, len(raw)]) + raw


def tempo(bpm):
    us = round(60_000_000 / bpm)
    return bytes([0xFF, 0x51, 0x03, (us >> 16) & 0xFF, (us >> 8) & 0xFF, us & 0xFF])


def note(events, tick, length, key, velocity):
    # Note-offs as note-on with velocity 0 so that running status carries through.
    events.append((tick, 1, bytes([0x90, key, velocity])))
    events.append((tick + length, 0, bytes([0x90, key, 0])))


def pedal(events, tick, down):
    events.append((tick, 2, bytes([0xB0, 64, 127 if down else 0])))


def conductor():
    ev = [(0, 0, meta_name("Morning in D")),
          (0, 1, bytes([0xFF, 0x58, 0x04, 4, 2, 24, 8])),   # 4/4
          (0, 2, bytes([0xFF, 0x59, 0x02, 2, 0])),          # D major
          (0, 3, tempo(100)),
          (9 * BAR, 3, tempo(84)),
          (9 * BAR + BEAT, 3, tempo(72)),
          (9 * BAR + 3 * BEAT, 3, tempo(60))]
    return track_chunk(ev, running_status=False)


def right_hand():
    ev = [(0, 0, meta_name("Right hand"))]
    for key in (62, 66, 69):                       # bar 1: opening chord
        note(ev, 0, BAR - 20, key, 58)
    melody = [
        [(78, 1.5), (76, 0.5), (74, 1), (73, 1)],  # bar 2, Bm
        [(71, 2), (74, 1), (79, 1)],               # bar 3, G
        [(78, 1.5), (76, 0.5), (76, 2)],           # bar 4, A
        [(74, 1), (78, 1), (81, 1.5), (79, 0.5)],  # bar 5, D/F#
        [(78, 1), (76, 1), (74, 1), (71, 1)],      # bar 6, G
        [(79, 1.5), (78, 0.5), (76, 1), (74, 1)],  # bar 7, Em7
        [(73, 2), (76, 1), (69, 1)],               # bar 8, A7
    ]
    for bar, phrase in enumerate(melody, start=1):
        tick = bar * BAR
        for i, (key, beats) in enumerate(phrase):
            length = int(beats * BEAT)
            note(ev, tick, length - 30, key, 84 if i == 0 else 74)
            if i == 0 and bar in (2, 4, 6):        # a harmony note under the downbeat
                note(ev, tick, length - 30, key - 4 if bar != 4 else key - 3, 60)
            tick += length
    run = [81, 79, 78, 76, 74, 73, 71, 69, 67, 69, 71, 73, 74, 76, 78, 79]  # bar 9
    for i, key in enumerate(run):
        note(ev, 8 * BAR + i * BEAT // 4, BEAT // 4 - 10, key, 62 + 2 * i)
    for key in (74, 78, 81, 86):                   # bar 10: closing chord, held
        note(ev, 9 * BAR, 6 * BEAT, key, 80)
    return track_chunk(ev, running_status=True)


def left_hand():
    ev = [(0, 0, meta_name("Left hand"))]
    chords = [
        (38, 45, 50, 54),  # D
        (35, 42, 47, 50),  # Bm
        (31, 38, 47, 50),  # G
        (33, 40, 45, 49),  # A
        (42, 45, 50, 54),  # D/F#
        (43, 47, 50, 55),  # G
        (40, 47, 50, 55),  # Em7
        (33, 40, 43, 49),  # A7
        (33, 40, 45, 49),  # A
    ]
    pattern = (0, 1, 2, 3, 2, 1, 2, 3)
    for bar, chord in enumerate(chords):
        start = bar * BAR
        if bar > 0:
            pedal(ev, start + 10, False)
        pedal(ev, start + 60, True)
        for i, idx in enumerate(pattern):
            velocity = 66 if i == 0 else 50 + (i % 2) * 4
            note(ev, start + i * BEAT // 2, BEAT // 2 - 20, chord[idx], velocity)
    start = 9 * BAR
    pedal(ev, start + 10, False)
    pedal(ev, start + 60, True)
    for key in (26, 38, 45, 50, 54):
        note(ev, start, 6 * BEAT, key, 72)
    pedal(ev, start + 6 * BEAT + 120, False)
    return track_chunk(ev, running_status=True)


def main():
    tracks = [conductor(), right_hand(), left_hand()]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQN)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oblanto-demo.mid")
    with open(path, "wb") as f:
        f.write(header + b"".join(tracks))
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
