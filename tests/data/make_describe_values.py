#!/usr/bin/env python3
"""Writes describe_values.txt: the text of every parameter index 0..12 for every value
0..255, worked out from the description rules in exact decimal arithmetic (no C library
formatting, no binary floating point).

Line format, tab-separated:  index  value  text  other
`other` is empty unless the exact number lies on (or within a hair of) the halfway point
between two hundredths; then either neighbour is a correct two-decimal text and `other`
holds the one that `text` is not. `text` rounds such ties to the even hundredth.
"""
from decimal import Decimal, getcontext, ROUND_FLOOR
import sys

getcontext().prec = 60
HAIR = Decimal("1e-13")  # relative; far wider than double rounding of pow and of a product


def two_decimals(x):
    """(text, other) for "%1.2f" of the exact value x."""
    scaled = x * 100
    low = scaled.to_integral_value(rounding=ROUND_FLOOR)
    frac = scaled - low
    if abs(frac - Decimal("0.5")) <= HAIR * max(Decimal(1), abs(scaled)):
        even, odd = (low, low + 1) if low % 2 == 0 else (low + 1, low)
        return fmt(even), fmt(odd)
    return fmt(low if frac < Decimal("0.5") else low + 1), ""


def fmt(hundredths):
    sign = "-" if hundredths < 0 else ""
    h = abs(int(hundredths))
    return f"{sign}{h // 100}.{h % 100:02d}"


def power(base, v):
    return Decimal(base) ** (Decimal(v) / Decimal(128))


def shape(v):
    return "Soft" if v < 33 else "Medium" if v < 96 else "Hard"


def describe(index, v):
    if index == 0:
        t, o = two_decimals(Decimal(v - 64) * Decimal("0.375"))
        return t + " dB", (o + " dB" if o else "")
    if index == 1:
        return {1: "On", 2: "Left/Right"}.get(v, "Off"), ""
    if index in (2, 3):
        return str(v - 64), ""
    if index in (4, 5):
        return f"{v} ({shape(v)})", ""
    if index == 6:
        return ("Peak" if v == 0 else "Hilbert"), ""
    if index == 7:
        t, o = two_decimals(power(10000, v) * Decimal("0.1"))
        return t + " Hz", (o + " Hz" if o else "")
    if index in (8, 9):
        return two_decimals(power(1000, v))
    if index in (10, 11):
        return two_decimals(power(1000, v) * 10)
    if index == 12:
        return str(4 * v + 1), ""
    raise ValueError(index)


def main():
    out = sys.stdout if len(sys.argv) < 2 else open(sys.argv[1], "w", newline="\n")
    for index in range(13):
        for v in range(256):
            text, other = describe(index, v)
            out.write(f"{index}\t{v}\t{text}\t{other}\n")


if __name__ == "__main__":
    main()
