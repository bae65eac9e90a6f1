#!/usr/bin/env python3
# Copies an MPEG file with a stretch of its middle (a twentieth of the file, from 45 %) overwritten by
# fixed pseudo-random bytes, so the decoder meets pictures it cannot decode part way through.
import random
import sys

data = bytearray(open(sys.argv[1], "rb").read())
start = len(data) * 45 // 100
noise = random.Random(7)
for i in range(start, start + len(data) // 20):
    data[i] = noise.randrange(256)
open(sys.argv[2], "wb").write(bytes(data))
