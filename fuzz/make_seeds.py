#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/NAME: small inputs of every kind
each reader takes, so that fuzzing starts from the formats' interesting paths."""
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    path = os.path.join(HERE, "corpus", target)
    os.makedirs(path, exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(path, name), mode) as f:
        f.write(data)


# ---------------------------------------------------------------- ELF
def elf(segments, symbols=()):
    """An ARM executable: segments are (address, bytes, memory size); symbols (name, value,
    size, type) go into a symbol table with its string table."""
    phoff, phnum = 52, len(segments)
    data_at = phoff + 32 * phnum
    blob, headers = b"", b""
    for address, content, memsz in segments:
        offset = data_at + len(blob) if content else 0
        headers += struct.pack("<8I", 1, offset, address, address, len(content), memsz, 7, 4)
        blob += content
    sections, shoff, shnum = b"", 0, 0
    if symbols:
        strtab = b"\0" + b"".join(n.encode() + b"\0" for n, *_ in symbols)
        symtab = b"\0" * 16
        at = 1
        for name, value, size, kind in symbols:
            symtab += struct.pack("<IIIBBH", at, value, size, 0x10 | kind, 0, 1)
            at += len(name) + 1
        body_at = data_at + len(blob)
        blob += symtab + strtab
        shoff = data_at + len(blob)
        shnum = 3
        sections = b"\0" * 40
        sections += struct.pack("<10I", 0, 2, 0, 0, body_at, len(symtab), 2, 1, 4, 16)
        sections += struct.pack("<10I", 0, 3, 0, 0, body_at + len(symtab), len(strtab), 0, 0, 1, 0)
    header = b"\x7fELF" + bytes([1, 1, 1]) + b"\0" * 9
    header += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, segments[0][0], phoff, shoff, 0x5000000,
                          52, 32, phnum, 40, shnum, 2 if shnum else 0)
    return header + headers + blob + sections


spin = struct.pack("<I", 0xEAFFFFFE)
put("elf", "code", elf([(0x0C100000, spin, 4)]))
put("elf", "code_and_bss", elf([(0x0C100000, spin, 4), (0x0C180000, b"", 0x1000)]))
put("elf", "symbols", elf([(0x0C100000, spin * 4, 32)],
                          [("main", 0x0C100000, 16, 2), ("grabaciones", 0x0C100010, 16, 1)]))

# ---------------------------------------------------------------- scenarios
put("scenario", "menu.yaml", """\
- wait-uart: {text: "***  Tirvanel", timeout: 1s}
- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}
- expect-segs: 0x0
- press: 8
- {press: 3, for: 2s}
- hold: 7
- release: 7
- button: {press: left, for: 300ms}
- wait: 500ms
- expect-text: {text: "GRABANDO:0", x: 50, y: 100, size: 2}
- expect-no-text: "-> Error"
- expect-uart: "ERROR FATAL"
- write-uart: "12\\r"
- expect-led: {left: on, right: off}
- expect-halted: {in: main, timeout: 2s}
""")
put("scenario", "memory.yaml", """\
- mic: tone:440
- mic: {frames: [1000, [1, -1]]}
- speaker: start
- speaker: stop
- expect-speaker: silence
- expect-memory: {symbol: grabaciones, offset: 16, size: 2, value: 1}
- expect-memory: {address: 0x0c200000, size: 2, from: 800, to: 1600, value: -1}
- expect-memory: {symbol: grabaciones, offset: 8, value: {symbol: grabaciones, offset: 4, plus: 1}}
- expect-speaker: {address: 0x0c200000, from: {symbol: grabaciones, offset: 4}, to: {symbol: grabaciones, offset: 0, plus: 1}, repeat: 2}
- expect-speaker: {symbol: grabaciones, to: 10, order: down}
""")
put("scenario", "files.yaml", """\
- mic: data/frase.wav
- speaker: {start: ../out/normal.wav}
- screenshot: ../out/01-menu.png
- expect-screenshot: data/adios.png
- expect-halted
""")

# ---------------------------------------------------------------- sound files
def wav(rate, channels, bits, frames, fmt=1):
    width = bits // 8
    data = bytearray()
    for i in range(frames * channels):
        v = ((i * 2654435761) >> 8) & ((1 << bits) - 1)
        data += struct.pack("<f", (v / (1 << bits)) - 0.5) if fmt == 3 else v.to_bytes(width, "little")
    fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * channels * width,
                            channels * width, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
    body += b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


put("sound", "mono16_8k.wav", wav(8000, 1, 16, 64))
put("sound", "stereo24_48k.wav", wav(48000, 2, 24, 32))
put("sound", "unsigned8_15625.wav", wav(15625, 1, 8, 64))
put("sound", "float_44k.wav", wav(44100, 2, 32, 16, fmt=3))
put("sound", "low_rate_20.wav", wav(20, 1, 16, 8))

# ---------------------------------------------------------------- PNG pictures
def png(width, height, colour, depth, rows, palette=None):
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(
            ">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                            colour, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    raw = b"".join(b"\0" + row for row in rows)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


put("png", "grey_4x2.png", png(4, 2, 0, 8, [bytes([255, 238, 17, 0]), bytes([0, 17, 238, 255])]))
put("png", "rgb_2x1.png", png(2, 1, 2, 8, [bytes([255, 255, 255, 0, 0, 0])]))
put("png", "palette_2x2.png", png(2, 2, 3, 8, [b"\0\1", b"\1\0"], palette=b"\xff\xff\xff\0\0\0"))
put("png", "grey_alpha_1x1.png", png(1, 1, 4, 8, [b"\x80\x40"]))

# ---------------------------------------------------------------- panel messages
messages = [
    {"type": "key", "key": 5, "down": True},
    {"type": "button", "button": "left", "down": False},
    {"type": "console", "text": "12\r"},
    {"type": "speed", "mode": "fast"},
    {"type": "pause"}, {"type": "resume"}, {"type": "reset"},
    {"type": "read_text", "id": 1, "x": 60, "y": 100, "count": 5, "size": "double"},
    {"type": "find_text", "id": 2, "text": "Salir"},
    {"type": "cpu", "id": 3, "banked": True},
    {"type": "memory", "id": 4, "address": "font+0x40", "length": 256},
    {"type": "disassembly", "id": 5, "before": 8, "after": 16},
]
for i, m in enumerate(messages):
    put("panel_message", "%02d_%s.json" % (i, m["type"]), json.dumps(m))
put("panel_message", "microphone.bin",
    bytes([3, 0, 0, 0]) + struct.pack("<I", 4) + struct.pack("<4h", 0, 1000, -1000, 32767))
