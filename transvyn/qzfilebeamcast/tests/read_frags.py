#!/usr/bin/env python3
"""Prints the "Frags" stream of a fragment list file as hex, read with olefile (an independent reader)."""
import sys

import olefile

with olefile.OleFileIO(sys.argv[1]) as ole:
    print(ole.openstream("Frags").read().hex())
