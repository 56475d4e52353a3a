#!/usr/bin/env python3
"""Writes the small seed files of the fuzz targets: for the picture decoder and the import, one
tiny picture per format and layout, each a few hundred bytes, made from scratch with the
standard library; for the scan output reader, short runs of script output lines."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "fuzz_decode")
SEEDS = os.path.join(HERE, "seeds")


def png(width, height, colour_type, depth, raw_rows, palette=None, trns=None, interlace=0):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    body = b"".join(b"\0" + r for r in raw_rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if palette:
        out += chunk(b"PLTE", palette)
    if trns:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(body)) + chunk(b"IEND", b"")


def bmp(width, height, bpp, rows, palette=b""):
    row_size = (width * bpp + 31) // 32 * 4
    data = b"".join(r + b"\0" * (row_size - len(r)) for r in reversed(rows))
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, len(data), 2835, 2835,
                       len(palette) // 4, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def tiff(width, height, spp, bps, photometric, data, extra=None, colormap=None):
    entries = [(256, 3, 1, width), (257, 3, 1, height), (259, 3, 1, 1), (262, 3, 1, photometric),
               (277, 3, 1, spp), (278, 3, 1, height), (279, 4, 1, len(data))]
    tail = b""
    n_entries = len(entries) + 2 + (1 if extra else 0) + (1 if colormap else 0)
    ifd_size = 2 + 12 * n_entries + 4
    base = 8 + ifd_size
    if spp == 1:
        entries.append((258, 3, 1, bps))
    else:
        entries.append((258, 3, spp, base + len(tail)))
        tail += struct.pack("<%dH" % spp, *([bps] * spp))
    if extra:
        entries.append((338, 3, 1, extra))
    if colormap:
        entries.append((320, 3, len(colormap), base + len(tail)))
        tail += struct.pack("<%dH" % len(colormap), *colormap)
    entries.append((273, 4, 1, base + len(tail)))
    tail += data
    entries.sort()
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 and count == 1 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + ifd + tail


# A baseline 8 x 8 grey JPEG of one flat block: standard luminance tables, every coefficient 0.
def jpeg_grey():
    def seg(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data
    dqt = b"\0" + bytes([16] * 64)
    sof = struct.pack(">BHHB", 8, 8, 8, 1) + bytes([1, 0x11, 0])
    dc_bits = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0])
    dc_vals = bytes(range(12))
    ac_bits = bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d])
    ac_vals = bytes([
        0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
        0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
        0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
        0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
        0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
        0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
        0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
        0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
        0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
        0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
        0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa])
    dht = b"\x00" + dc_bits + dc_vals + b"\x10" + ac_bits + ac_vals
    sos = bytes([1, 1, 0x00, 0, 63, 0])
    # DC difference 0 is code 00 (2 bits), end of block is 1010 (4 bits); padded with ones.
    scan = bytes([0b00101011, 0xff, 0x00])[:1] + b"\xff\xd9"
    return b"\xff\xd8" + seg(0xDB, dqt) + seg(0xC0, sof) + seg(0xC4, dht) + seg(0xDA, sos) + scan


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "grey.png": png(4, 4, 0, 8, [bytes([i * 16 + j for j in range(4)]) for i in range(4)]),
        "grey16_interlaced.png": png(1, 1, 0, 16, [b"\x12\x34"], interlace=1),
        "rgba.png": png(3, 2, 6, 8, [bytes(range(12)), bytes(range(12, 24))]),
        "palette_trns.png": png(4, 2, 3, 2, [b"\x1b", b"\xe4"], palette=bytes(range(12)), trns=b"\x00\x80"),
        "grey_alpha.png": png(2, 2, 4, 8, [b"\x10\xff\x20\x00", b"\x30\x80\x40\x40"]),
        "rgb24.bmp": bmp(3, 2, 24, [bytes(range(9)), bytes(range(9, 18))]),
        "palette8.bmp": bmp(4, 2, 8, [b"\x00\x01\x02\x03", b"\x03\x02\x01\x00"],
                            palette=bytes(range(16))),
        "bgra32.bmp": bmp(2, 2, 32, [bytes(range(8)), bytes(range(8, 16))]),
        "grey.tif": tiff(4, 2, 1, 8, 1, bytes(range(0, 256, 32))),
        "rgb.tif": tiff(2, 2, 3, 8, 2, bytes(range(12))),
        "rgba.tif": tiff(2, 1, 4, 8, 2, bytes(range(8)), extra=2),
        "palette.tif": tiff(4, 1, 1, 2, 3, b"\x1b", colormap=[i * 4000 for i in range(12)]),
        "cmyk.tif": tiff(2, 1, 4, 8, 5, bytes([0, 0, 0, 0, 255, 0, 0, 128])),
        "grey16.tif": tiff(2, 2, 1, 16, 1, bytes(range(8))),
        "grey.jpg": jpeg_grey(),
    }
    write(OUT, seeds)
    # The import takes the same pictures; its first byte picks the file name's extension.
    write(os.path.join(SEEDS, "fuzz_import"), seeds)
    # Script output: "@@DIR@@" stands for the scan folder, which holds page.png, a folder named
    # folder and a named pipe named fifo.
    write(os.path.join(SEEDS, "fuzz_scan_output"), {
        "page_done.txt": b"PAGE|@@DIR@@/page.png|300\nDONE\n",
        "bom_crlf.txt": b"\xef\xbb\xbfPAGE|@@DIR@@/page.png|150.5\r\n\xef\xbb\xbfDONE|x\r\n",
        "folder_fifo.txt": b"PAGE|@@DIR@@/folder|300\nPAGE|@@DIR@@/fifo|300\nPAGE|@@DIR@@|300\nDONE",
        "nul.txt": b"PAGE|@@DIR@@/\0page.png|300\nPAGE|@@DIR@@/page.png\0|x|y\n",
        "outside.txt": b"PAGE|@@DIR@@/../page.png\nPAGE|/etc/passwd|300\nPAGE\n\n",
        "error.txt": b"ERROR|8021000a|paper | jam\nERROR\nERROR| 80210003 |\n",
        "grey_autofix.txt": b"\x03PAGE|@@DIR@@/page.png|600\nDONE\n",
        "invalid_utf8.txt": b"\xff\xfePAGE|@@DIR@@/page.png|3e38\n\xe2\x80\xa8DONE\xe3\x80\x80\n",
    })


def write(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
