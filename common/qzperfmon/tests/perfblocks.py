#!/usr/bin/env python3
"""Reads performance data blocks as the performance library lays them out (a file of object blocks, all
integers 32-bit little-endian) and prints what they hold, one fact per line, for the provider's tests:

    object <title> help <help> total <bytes> definition <bytes> header <bytes> counters <n> instances <n> default <k> detail <d>
    counter <title> help <help> offset <offset> size <size> type <type> scale <scale> detail <d>
    instance <unique id> <name>
    value <counter title> <value>

Usage: perfblocks.py FILE OBJECT_COUNT
"""
import struct
import sys


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def i32(data, at):
    return struct.unpack_from('<i', data, at)[0]


def counter_values(data, at, counters, out):
    length = u32(data, at)
    for title, offset in counters:
        out.append('value %d %d' % (title, i32(data, at + offset)))
    return length


def main():
    data = open(sys.argv[1], 'rb').read()
    objects = int(sys.argv[2])
    out = []
    at = 0
    for _ in range(objects):
        (total, definition, header, title, _name, help_, _help, detail, num_counters, default, instances, _cp) = \
            struct.unpack_from('<IIIIIIIIIiiI', data, at)
        out.append('object %d help %d total %d definition %d header %d counters %d instances %d default %d detail %d'
                   % (title, help_, total, definition, header, num_counters, instances, default, detail))
        counters = []
        d = at + header
        for _k in range(num_counters):
            (length, ctitle, _n, chelp, _h, scale, cdetail, ctype, size, offset) = \
                struct.unpack_from('<IIIIIiIIII', data, d)
            out.append('counter %d help %d offset %d size %d type %d scale %d detail %d'
                       % (ctitle, chelp, offset, size, ctype, scale, cdetail))
            counters.append((ctitle, offset))
            d += length
        p = at + definition
        if instances == -1:
            counter_values(data, p, counters, out)
        else:
            for _i in range(instances):
                (length, _parent, _parent_instance, unique, name_offset, name_length) = \
                    struct.unpack_from('<IIIIII', data, p)
                name = data[p + name_offset:p + name_offset + name_length - 2].decode('utf-16-le')
                out.append('instance %d %s' % (unique, name))
                p += length
                p += counter_values(data, p, counters, out)
        at += total
    if at != len(data):
        out.append('trailing %d' % (len(data) - at))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
