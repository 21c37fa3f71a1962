#!/usr/bin/python3
"""Writes the live page's shutter sound: a short click of decaying noise,
16-bit mono PCM WAV at 22050 Hz, the same bytes on every build."""
import math
import random
import struct
import sys
import wave

RATE = 22050
SECONDS = 0.12

rng = random.Random(7)
frames = bytearray()
count = int(RATE * SECONDS)
for i in range(count):
    t = i / RATE
    # Two quick blades: a burst at the start and a softer one 40 ms later.
    envelope = math.exp(-t * 60) + 0.5 * (math.exp(-(t - 0.04) * 80) if t >= 0.04 else 0)
    frames += struct.pack("<h", int(max(-1.0, min(1.0, rng.uniform(-1, 1) * envelope)) * 20000))
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(frames))
