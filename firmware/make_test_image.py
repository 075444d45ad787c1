#!/usr/bin/env python3
"""Writes the placeholder firmware image Test1.hex for the simulated unit.

The image is two runs of data in flash sectors 4 and 6, filled with a fixed pattern derived from
each byte's address, so that every run of this script produces the same file byte for byte.
"""

import os
import sys

# Data runs: (first address, last address inclusive).
RUNS = [(0x08010000, 0x08013317), (0x08040000, 0x0804B187)]
# Entry point inside the first run; odd because the processor runs Thumb code.
ENTRY = 0x08010189
RECORD_BYTES = 16


def pattern(addr):
    """The data byte stored at addr."""
    return (addr * 7 + (addr >> 8)) & 0xFF


def record(rtype, offset, data):
    """One Intel HEX record as uppercase text, without line ending."""
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def image_lines():
    lines = []
    for first, last in RUNS:
        # Each run lies inside one 64 KB page, so one extended linear address record per run.
        assert first >> 16 == last >> 16
        lines.append(record(0x04, 0, [(first >> 24) & 0xFF, (first >> 16) & 0xFF]))
        addr = first
        while addr <= last:
            count = min(RECORD_BYTES, last + 1 - addr)
            lines.append(record(0x00, addr & 0xFFFF, [pattern(a) for a in range(addr, addr + count)]))
            addr += count
    lines.append(record(0x05, 0, list(ENTRY.to_bytes(4, "big"))))
    lines.append(record(0x01, 0, []))
    return lines


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "Test1.hex")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(image_lines()) + "\n")


if __name__ == "__main__":
    main()
