#!/usr/bin/env python3
"""Writes the fuzz targets' small seed corpora (corpus/<target>/) and the inputs that once crashed
or hung a Kestrune reader (failed/<target>/).

Every input that ever failed is kept in failed/ and replayed by the test command. The first ones
are made here from their description, so they can be read and regenerated; later finds of the
fuzzers are added to the folders as the fuzzer wrote them.

    tests/fuzz/make-fuzz-inputs.py            # rewrites the generated files, leaves others alone
"""

import json
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LATIN1_PACK = b"Plexi\xe6Pack"  # one Latin-1 byte: not UTF-8


def state_chunk(xml: bytes) -> bytes:
    """The plug-in's own chunk: "VC2!", the text length, the text, a zero byte."""
    return b"VC2!" + struct.pack("<I", len(xml)) + xml + b"\0"


def state_xml(attributes: bytes) -> bytes:
    return b'<?xml version="1.0" encoding="UTF-8"?> <Kestrune ' + attributes + b"/>"


def preset(attributes: bytes) -> bytes:
    return b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Kestrune ' + attributes + b"/>\r\n"


def settings(value: bytes) -> bytes:
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="libraryRoot" val="'
            + value + b'"/>\n</PROPERTIES>\n')


def document(architecture: str, config: dict) -> bytes:
    text = json.dumps({"version": "0.5.4", "architecture": architecture, "config": config,
                       "weights": [0.1] * 16, "sample_rate": 48000})
    return text.replace('"HUGE"', "1e40").encode()


def wav(samples, bits=16, fmt=1, rate=48000):
    if fmt == 3:
        data = b"".join(struct.pack("<f", x) for x in samples)
    else:
        data = b"".join(struct.pack("<h", int(x * 32767)) for x in samples)
    block = bits // 8
    header = struct.pack("<HHIIHH", fmt, 1, rate, rate * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(header) + 8 + len(data)) + b"WAVE"
            + b"fmt " + struct.pack("<I", len(header)) + header + b"data" + struct.pack("<I", len(data)) + data)


def guitar_state(attributes: bytes) -> bytes:
    return (b'<?xml version="1.0" encoding="UTF-8"?> <KestruneGuitar ' + attributes
            + b'><PARAM id="pickup" value="2.0"/><PARAM id="mode" value="1.0"/>'
            + b'<PARAM id="bendTime" value="120.0"/><PARAM id="wheelRange" value="12.0"/></KestruneGuitar>')


def png(width, height, colour_type, pixel: bytes) -> bytes:
    """An 8-bit PNG of one repeated pixel (colour type 0 grey, 2 RGB, 6 RGBA)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + pixel * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def jpeg(components: int) -> bytes:
    """A baseline 8x8 JPEG of mid grey: every block has a zero DC difference and ends at once."""
    def segment(marker, data):
        return b"\xff" + marker + struct.pack(">H", len(data) + 2) + data
    quant = segment(b"\xdb", b"\x00" + b"\x01" * 64)
    frame = segment(b"\xc0", struct.pack(">BHHB", 8, 8, 8, components)
                    + b"".join(bytes([c + 1, 0x11, 0]) for c in range(components)))
    # DC table: category 0 has the code 00. AC table: end of block alone, the code 0.
    dc = segment(b"\xc4", b"\x00" + bytes([0, 1] + [0] * 14) + b"\x00")
    ac = segment(b"\xc4", b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    scan = segment(b"\xda", bytes([components]) + b"".join(bytes([c + 1, 0x00]) for c in range(components))
                   + b"\x00\x3f\x00")
    bits = "000" * components
    bits += "1" * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return b"\xff\xd8" + quant + frame + dc + ac + scan + data + b"\xff\xd9"


def seeds():
    def model(architecture, config, weights):
        return json.dumps({"version": "0.5.4", "architecture": architecture, "config": config,
                           "weights": weights, "sample_rate": 48000}).encode()
    yield "nam_document", "linear", model("Linear", {"receptive_field": 4, "bias": False}, [0.5, 0.25, 0.1, 0.05])
    yield "nam_document", "lstm", model("LSTM", {"num_layers": 1, "input_size": 1, "hidden_size": 2},
                                        [0.01 * i for i in range(39)])
    yield "wav_reader", "pcm16", wav([0.5, -0.25, 0.125, 0.0, 0.0625, -0.03, 0.01, 0.0])
    yield "wav_reader", "float32", wav([1.0, 0.5, 0.25, 0.125], bits=32, fmt=3)
    rig = (b'program="3" preset="Seed" modelRel="amps/Plexi Pack/x.nam" windowWidth="1056">'
           b'<PARAM id="input" value="2.0"/><PARAM id="output" value="-3.0"/></Kestrune')
    yield "state_chunk", "rig", state_chunk(b'<?xml version="1.0" encoding="UTF-8"?> <Kestrune ' + rig + b">")
    preset_rig = rig.replace(b' windowWidth="1056"', b"").replace(b'program="3" ', b"")
    yield "preset_file", "rig", b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Kestrune ' + preset_rig + b">\r\n"
    yield "settings_file", "library-root", settings(b"/home/user/Kestrune Library")
    yield "guitar_state_chunk", "style", state_chunk(guitar_state(b'program="3" presetName="Seed" windowWidth="1200"'))
    yield "guitar_preset_file", "style", guitar_state(b'presetName="Seed"').replace(b"> <", b">\r\n\r\n<")
    # States at the reader's limits, which are accepted: the state saved after them once kept every
    # unknown attribute and went past the node limit (or, for a preset, the size limit), so it
    # could not be read back.
    unknown = b"".join(b' x%d="%d"' % (i, i) for i in range(8187))
    for target, root, key, parameter in (("state_chunk", b"Kestrune", b"preset", b"delayTime"),
                                         ("guitar_state_chunk", b"KestruneGuitar", b"presetName", b"bendTime")):
        yield target, "nodes-at-the-limit", state_chunk(b"<" + root + b" " + key + b'="Kept"' + unknown + b'><PARAM id="'
                                                        + parameter + b'" value="321"/></' + root + b">")
    for target, root in (("preset_file", b"Kestrune"), ("guitar_preset_file", b"KestruneGuitar")):
        head = b"<" + root + b' pad="'
        tail = b'"><PARAM id="volume" value="-3"/></' + root + b">"
        yield target, "largest-size-read", head + b"p" * ((1 << 20) - len(head) - len(tail)) + tail
    yield "picture", "grey-png", png(3, 2, 0, b"\x80")
    yield "picture", "rgba-png", png(2, 2, 6, b"\x10\x20\x30\x80")
    yield "picture", "grey-jpeg", jpeg(1)
    yield "picture", "colour-jpeg", jpeg(3)


def inputs():
    latin1_rel = b'modelRel="amps/' + LATIN1_PACK + b'/x.nam" preset="Hostile"'
    yield "state_chunk", "latin1-relative-path", state_chunk(state_xml(latin1_rel))
    yield "state_chunk", "latin1-folder-only", state_chunk(state_xml(b'cabRel="' + LATIN1_PACK + b'" pedalRel="amps/' + LATIN1_PACK + b'"'))
    # The XML reader ran past the text when it ended inside a multi-byte sequence.
    yield "state_chunk", "ends-in-lead-byte", state_chunk(b'<?xml version="1.0" encoding="UTF-8"?> <Kestrune preset="\xe6')
    yield "state_chunk", "ends-in-four-byte-lead", state_chunk(b"<Kestrune a=\"\xf0")
    yield "preset_file", "latin1-relative-path", preset(latin1_rel)
    yield "preset_file", "ends-in-lead-byte", b'<?xml version="1.0" encoding="UTF-8"?>\r\n<Kestrune modelRel="\xe6'
    yield "settings_file", "latin1-library-root", settings(b"/home/user/" + LATIN1_PACK)
    yield "settings_file", "ends-in-lead-byte", settings(b"/home/user/lib")[:-20] + b"\xf0"
    yield "settings_file", "lead-byte-in-tag", b"<PROPERTIES\xe6><VALUE name=\"libraryRoot\" val=\"/x\"/></PROPERTIES>"
    yield "settings_file", "deep-nesting", b"<a>" * 100000
    # The framework's XML parser never returned on a processing instruction followed by text inside
    # an element, and recursed once per level of nesting (the stack ran out at a few ten thousand).
    for target, root in (("state_chunk", b"Kestrune"), ("preset_file", b"Kestrune"),
                         ("guitar_state_chunk", b"KestruneGuitar"), ("guitar_preset_file", b"KestruneGuitar")):
        wrap = state_chunk if target.endswith("state_chunk") else (lambda text: text)
        yield target, "pi-then-text", wrap(b"<" + root + b"><?a?>b</" + root + b">")
        yield target, "deep-nesting", wrap(b"<" + root + b">" + b"<a>" * 30000)
    yield "settings_file", "pi-then-text", b"<PROPERTIES><?a?>b</PROPERTIES>"
    damaged = (b'<?"?>\n<PROPERTIES>runnROPER<?xml version=1\x02.0"eU?>\n\xff\xff\xff\x05PERTIES~\n'
               b'  <VALUE name="l;bra')
    yield "settings_file", "pi-then-text-damaged", damaged
    yield "settings_file", "pi-then-text-damaged-ascii", damaged.replace(b"\xff\xff\xff", b"xxx")
    # The framework parses every value again as XML when it saves the file.
    yield "settings_file", "value-pi-then-text", settings(b"/x").replace(
        b"</PROPERTIES>", b'  <VALUE name="x" val="&lt;a&gt;&lt;?a?&gt;b&lt;/a&gt;"/>\n</PROPERTIES>')
    lstm = {"num_layers": 1, "input_size": 1, "hidden_size": "HUGE"}
    yield "nam_document", "lstm-huge-hidden-size", document("LSTM", lstm)
    convnet = {"channels": "HUGE", "dilations": [1, 2], "batchnorm": False, "activation": "Tanh"}
    yield "nam_document", "convnet-huge-channels", document("ConvNet", convnet)
    yield "nam_document", "linear-huge-receptive-field", document("Linear", {"receptive_field": "HUGE", "bias": False})


def main():
    for kind, generate in (("corpus", seeds), ("failed", inputs)):
        for target, name, data in generate():
            folder = os.path.join(HERE, kind, target)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
