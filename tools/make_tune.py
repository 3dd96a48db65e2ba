#!/usr/bin/env python3
"""Writes the about screen's tune: data/Data/Music/StarWars.mid.

An original march of ours (brass melody over strings, tuba and a snare drum), in B-flat major at
108 beats a minute, about a minute long, as a Standard MIDI File of type 1. Deterministic: the same
bytes every run.

usage: tools/make_tune.py [OUTPUT]
"""
import os
import struct
import sys

DIVISION = 480        # ticks per quarter note
TEMPO_BPM = 108
ROOT = 58             # B-flat below middle C
MAJOR = [0, 2, 4, 5, 7, 9, 11]


def pitch(degree, octave=0):
    """Scale degree 1..7 (8 and up continue into the next octave) above ROOT."""
    d = degree - 1
    return ROOT + 12 * (octave + d // 7) + MAJOR[d % 7]


# Melody: (degree, beats); degree 0 is a rest. Written to sit one octave above ROOT.
PHRASE_A = [
    [(1, 1), (3, .5), (5, .5), (5, 1), (3, 1)],
    [(4, 1.5), (6, .5), (8, 1), (6, 1)],
    [(5, 1), (7, .5), (9, .5), (5, 2)],
    [(3, 1), (1, 1), (5, 2)],
    [(6, 1), (8, .5), (6, .5), (3, 1), (6, 1)],
    [(4, 1), (6, 1), (8, 1.5), (9, .5)],
    [(10, 1), (9, 1), (7, 1), (5, 1)],
    [(9, 3), (0, 1)],
]
PHRASE_B = [
    [(8, 1.5), (6, .5), (4, 1), (6, 1)],
    [(9, 1.5), (7, .5), (5, 1), (7, 1)],
    [(10, 1), (9, .5), (8, .5), (7, 1), (5, 1)],
    [(8, 2), (6, 2)],
    [(2, 1), (4, 1), (6, 1), (4, 1)],
    [(5, 1), (7, 1), (9, 1), (11, 1)],
    [(10, 2), (8, 1), (5, 1)],
    [(8, 3), (0, 1)],
]
PHRASE_A2 = PHRASE_A[:6] + [[(9, 1), (7, 1), (5, 1), (7, 1)], [(8, 4)]]
CODA = [[(8, 1), (5, .5), (5, .5), (8, 2)], [(8, 4)]]

# Chord root of every bar, as a scale degree (triads built on the scale).
CHORDS_A = [1, 4, 5, 1, 6, 4, 5, 5]
CHORDS_B = [4, 5, 3, 6, 2, 5, 1, 1]
CHORDS_A2 = [1, 4, 5, 1, 6, 4, 5, 1]
INTRO_BARS = 2

MELODY = PHRASE_A + PHRASE_B + PHRASE_A2 + CODA
CHORDS = CHORDS_A + CHORDS_B + CHORDS_A2 + [1, 1]
BAR = 4 * DIVISION


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


class Track:
    def __init__(self, name):
        self.events = []  # (tick, order, bytes)
        self.meta(0, 0x03, name.encode("ascii"))

    def meta(self, tick, kind, data):
        self.events.append((tick, 0, bytes([0xFF, kind]) + varlen(len(data)) + data))

    def program(self, channel, number):
        self.events.append((0, 1, bytes([0xC0 | channel, number])))

    def note(self, tick, length, channel, key, velocity):
        self.events.append((tick, 3, bytes([0x90 | channel, key, velocity])))
        self.events.append((tick + length, 2, bytes([0x80 | channel, key, 0])))  # offs before ons

    def chunk(self):
        body, last = b"", 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += varlen(tick - last) + data
            last = tick
        end = max([e[0] for e in self.events] + [0])
        body += varlen(end - last) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + body


def conductor():
    t = Track("Ombrisk March")
    t.meta(0, 0x58, bytes([4, 2, 24, 8]))                       # 4/4
    t.meta(0, 0x59, bytes([0xFE, 0]))                           # two flats, major
    t.meta(0, 0x51, struct.pack(">I", 60_000_000 // TEMPO_BPM)[1:])
    t.meta(0, 0x01, b"An original tune for the Ombrisk about screen")
    return t


def melody():
    t = Track("Brass")
    t.program(0, 61)  # brass section
    tick = INTRO_BARS * BAR
    for bar in MELODY:
        for degree, beats in bar:
            length = int(beats * DIVISION)
            if degree:
                t.note(tick, length - 20, 0, pitch(degree, 1), 104)
            tick += length
    return t


def strings():
    t = Track("Strings")
    t.program(1, 48)
    for i, root in enumerate(CHORDS):
        tick = (INTRO_BARS + i) * BAR
        for step in (0, 2, 4):
            t.note(tick, BAR - 10, 1, pitch(root + step), 72)
    return t


def bass():
    t = Track("Tuba")
    t.program(2, 58)
    for i, root in enumerate(CHORDS):
        tick = (INTRO_BARS + i) * BAR
        t.note(tick, 2 * DIVISION - 40, 2, pitch(root, -1), 96)
        t.note(tick + 2 * DIVISION, 2 * DIVISION - 40, 2, pitch(root + 4, -2), 88)
    return t


def drums():
    t = Track("Drums")
    snare, kick, crash, timpani = 38, 36, 49, 41
    # Intro: a rising snare roll over low drum strokes.
    for i in range(INTRO_BARS * 16):
        t.note(i * DIVISION // 4, DIVISION // 8, 9, snare, 40 + i * 2)
        if i % 4 == 0:
            t.note(i * DIVISION // 4, DIVISION // 2, 9, timpani, 90)
    march = [(0, .5), (.5, .5), (1, 1), (2, .5), (2.5, .25), (2.75, .25), (3, 1)]
    for i in range(len(CHORDS)):
        bar = (INTRO_BARS + i) * BAR
        if i % 8 == 0:
            t.note(bar, DIVISION, 9, crash, 100)
        for beat, _ in march:
            t.note(bar + int(beat * DIVISION), DIVISION // 8, 9, snare, 84 if beat % 1 else 100)
        for beat in (0, 2):
            t.note(bar + beat * DIVISION, DIVISION // 4, 9, kick, 100)
    return t


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "Data", "Music", "StarWars.mid")
    tracks = [conductor(), melody(), strings(), bass(), drums()]
    data = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), DIVISION) + b"".join(t.chunk() for t in tracks)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    temp = out + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, out)


if __name__ == "__main__":
    main()
