#!/usr/bin/env python3
"""Writes text_vectors.txt, the expected results of the UTF-16/UTF-8 converters
and of the Base64 encoder, computed with Python's own codecs so that the C++
tests compare against an independent implementation.

Run it again only to change the cases (the output is deterministic):
    python3 make_text_vectors.py > text_vectors.txt

Line formats (hex fields are '-' when empty):
    16to8 <S|L> <target bytes> <source units> <status> <units consumed> <bytes written>
    8to16 <S|L> <target units> <source bytes> <status> <bytes consumed> <units written>
    b64 <bytes> <text>
Units are written as 4 hex digits each, bytes as 2.

Python decides what the text is (which code points, which bytes are well formed,
how each code point is encoded). The converters' own rules decide only how a
failure is classified:
  * UTF-16 input: a high surrogate that is the last unit ends the source inside
    a character (1) in both modes; any other unpaired surrogate is illegal (3) in
    strict mode and encoded as its own 3-byte sequence in lenient mode.
  * UTF-8 input: at the first byte Python rejects, the converter reports 1 when
    the trailing bytes announced by that lead byte would reach the end of the
    input, else 3. The mode has no effect.
  * The first character that does not fit the target gives 2; a failing
    character is reported before the target is looked at.
"""

import base64
import random

OK, SOURCE_EXHAUSTED, TARGET_EXHAUSTED, SOURCE_ILLEGAL = 0, 1, 2, 3


def units_hex(units):
    return ''.join('%04x' % u for u in units) or '-'


def bytes_hex(data):
    return data.hex() or '-'


def trailing_bytes(lead):
    if lead < 0xC0:
        return 0
    if lead < 0xE0:
        return 1
    if lead < 0xF0:
        return 2
    if lead < 0xF8:
        return 3
    if lead < 0xFC:
        return 4
    return 5


def expect_16to8(units, strict, capacity):
    raw = b''.join(u.to_bytes(2, 'little') for u in units)
    text = raw.decode('utf-16-le', 'surrogatepass')
    consumed = 0
    out = b''
    for ch in text:
        cp = ord(ch)
        width = len(ch.encode('utf-16-le', 'surrogatepass')) // 2
        if 0xD800 <= cp <= 0xDBFF and consumed + 1 == len(units):
            return SOURCE_EXHAUSTED, consumed, out
        if 0xD800 <= cp <= 0xDFFF and strict:
            return SOURCE_ILLEGAL, consumed, out
        encoded = ch.encode('utf-8', 'surrogatepass')
        if len(out) + len(encoded) > capacity:
            return TARGET_EXHAUSTED, consumed, out
        out += encoded
        consumed += width
    return OK, consumed, out


def expect_8to16(data, capacity):
    try:
        text = data.decode('utf-8')
        bad = None
    except UnicodeDecodeError as error:
        bad = error.start
        text = data[:bad].decode('utf-8')
    consumed = 0
    out = []
    for ch in text:
        encoded = list(ch.encode('utf-16-le'))
        units = [encoded[i] | encoded[i + 1] << 8 for i in range(0, len(encoded), 2)]
        if len(out) + len(units) > capacity:
            return TARGET_EXHAUSTED, consumed, out
        out += units
        consumed += len(ch.encode('utf-8'))
    if bad is None:
        return OK, consumed, out
    status = SOURCE_EXHAUSTED if bad + trailing_bytes(data[bad]) >= len(data) else SOURCE_ILLEGAL
    return status, consumed, out


def random_units(rng):
    pools = [
        lambda: rng.randrange(0x00, 0x80),
        lambda: rng.randrange(0x80, 0x800),
        lambda: rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)]),
        lambda: rng.randrange(0xD800, 0xDC00),  # high surrogate
        lambda: rng.randrange(0xDC00, 0xE000),  # low surrogate
    ]
    units = []
    for _ in range(rng.randrange(0, 12)):
        if rng.random() < 0.3:
            cp = rng.randrange(0x10000, 0x110000) - 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(rng.choice(pools)())
    return units


def random_char(rng):
    kind = rng.randrange(4)
    if kind == 0:
        cp = rng.randrange(0x80)
    elif kind == 1:
        cp = rng.randrange(0x80, 0x800)
    elif kind == 2:
        cp = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
    else:
        cp = rng.randrange(0x10000, 0x110000)
    return chr(cp).encode('utf-8')


def random_utf8(rng):
    broken = [
        b'\xc0\x80', b'\xc1\xbf', b'\xe0\x80\x80', b'\xe0\x9f\xbf', b'\xf0\x80\x80\x80', b'\xf0\x8f\xbf\xbf',
        b'\xed\xa0\x80', b'\xed\xbf\xbf', b'\xf4\x90\x80\x80', b'\xf5\x80\x80\x80', b'\xf8\x88\x80\x80\x80',
        b'\xfc\x84\x80\x80\x80\x80', b'\xff', b'\xfe', b'\x80', b'\xbf', b'\xc3\x28', b'\xe2\x28\xa1', b'\xe2\x82\x28',
        b'\xed\x28\x80', b'\xf4\x28\x80\x80', b'\xe0\x28\x80', b'\xf0\x28\x80\x80',
    ]
    data = b''
    for _ in range(rng.randrange(0, 8)):
        r = rng.random()
        if r < 0.6:
            data += random_char(rng)
        elif r < 0.75:
            full = random_char(rng)
            data += full[:rng.randrange(1, len(full))] if len(full) > 1 else full
        elif r < 0.9:
            data += rng.choice(broken)
        else:
            data += bytes([rng.randrange(256)])
    return data


def capacities(rng, needed):
    caps = {needed, max(needed - 1, 0), 0}
    if needed > 1:
        caps.add(rng.randrange(1, needed))
    return sorted(caps)


def main():
    rng = random.Random(20240611)
    lines = []

    fixed16 = [
        [], [0x41], [0xE9], [0x20AC], [0xD83D, 0xDE00], [0xD83D], [0x41, 0xD83D], [0xD83D, 0x41],
        [0xDE00], [0xDE00, 0xD83D], [0xD800, 0xD800, 0xDC00], [0xDBFF, 0xDFFF], [0x7F, 0x80, 0x7FF, 0x800, 0xFFFF],
        [0x0000, 0x41],
    ]
    cases16 = fixed16 + [random_units(rng) for _ in range(250)]
    for units in cases16:
        for strict in (True, False):
            full = expect_16to8(units, strict, 4 * len(units) + 1)
            for cap in capacities(rng, len(full[2])):
                status, consumed, out = expect_16to8(units, strict, cap)
                lines.append('16to8 %s %d %s %d %d %s' % ('S' if strict else 'L', cap, units_hex(units), status,
                                                          consumed, bytes_hex(out)))

    fixed8 = [
        b'', b'A', b'\xc3\xa9', b'\xe2\x82\xac', b'\xf0\x9f\x98\x80', b'\xe2\x82', b'\xf0\x9f\x98', b'\xc3',
        b'\xc0\x80', b'\xed\xa0\x80', b'\xf4\x90\x80\x80', b'\xf8\x88\x80\x80\x80', b'\x80', b'\xc3\x28',
        b'\xf4\x8f\xbf\xbf', b'\xef\xbf\xbf', b'\xc0', b'\xf8', b'\xe0\x80', b'a\x00b',
        b'\xed\x41\x80', b'\xf4\x2c\x90\x80\x80', b'\xed\x9f\x41',
    ]
    cases8 = fixed8 + [random_utf8(rng) for _ in range(250)]
    for data in cases8:
        full = expect_8to16(data, len(data) + 1)
        for cap in capacities(rng, len(full[2])):
            status, consumed, out = expect_8to16(data, cap)
            for mode in ('S', 'L'):
                lines.append('8to16 %s %d %s %d %d %s' % (mode, cap, bytes_hex(data), status, consumed,
                                                          units_hex(out)))

    for data in [bytes(rng.randrange(256) for _ in range(n)) for n in list(range(0, 10)) + [31, 32, 33, 100]]:
        lines.append('b64 %s %s' % (bytes_hex(data), base64.b64encode(data).decode('ascii') or '-'))

    print('# Generated by make_text_vectors.py; do not edit.')
    print('\n'.join(lines))


if __name__ == '__main__':
    main()
