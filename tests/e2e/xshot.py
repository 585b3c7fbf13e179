"""A picture of one X window as the screen shows it (its decorations included): xwd reads it,
this turns it into RGB rows and a PNG file. Only the 24- and 32-bit true-colour screens Xvfb
offers are read."""
import struct
import subprocess
import zlib


class Shot:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows  # rows: bytes, RGB

    def pixel(self, x, y):
        """The colour at (x, y) as "#rrggbb"."""
        r, g, b = self.rows[y][3 * x:3 * x + 3]
        return f"#{r:02x}{g:02x}{b:02x}"

    def save_png(self, path):
        raw = b"".join(b"\0" + row for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def _shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def capture(display, window_id):
    data = subprocess.run(["xwd", "-silent", "-display", display, "-id", window_id],
                          capture_output=True, timeout=20, check=True).stdout
    fields = struct.unpack(">25I", data[:100])
    header_size, fmt, depth, width, height = fields[0], fields[2], fields[3], fields[4], fields[5]
    byte_order, bpp, stride = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if fmt != 2 or bpp not in (24, 32) or depth not in (24, 32):
        raise RuntimeError(f"unexpected window picture: format {fmt}, depth {depth}, {bpp} bpp")
    start = header_size + 12 * ncolors
    order = "little" if byte_order == 0 else "big"
    shifts = [_shift(m) for m in masks]
    size = bpp // 8  # 24 bits per pixel: the root window of Xvfb's screen
    rows = []
    for y in range(height):
        line = data[start + y * stride:start + y * stride + size * width]
        pixels = [int.from_bytes(line[i:i + size], order) for i in range(0, size * width, size)]
        row = bytearray()
        for p in pixels:
            row += bytes(((p & m) >> s) & 255 for m, s in zip(masks, shifts))
        rows.append(bytes(row))
    return Shot(width, height, rows)
