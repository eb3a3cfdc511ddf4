#!/usr/bin/env python3
"""Writes the seeds of the metadata fuzz target into fuzz/seeds/metadata.

A seed is what fuzz/metadatafuzz.cpp takes apart: a flags byte, then the EXIF, IPTC, XMP, ICC,
Photoshop-resources and comment blocks separated by F5 'M' 'G' F5. The blocks are made here
from the formats' rules, like a camera or an editor would write them.
"""
import os
import struct

SEPARATOR = b"\xf5MG\xf5"

# Flags of the harness.
GREY, RGB, CMYK = 0, 1, 2
KEEP_ORIENTATION, CMYK_OUTPUT, BIG_ENDIAN_TIFF, SMALL_ICC_MARKERS, IPTC_AS_LONG = 4, 8, 16, 32, 64

# ---- EXIF: a TIFF structure ----

ASCII, SHORT, LONG, RATIONAL, UNDEFINED, BYTE, SRATIONAL = 2, 3, 4, 5, 7, 1, 10
TYPE_SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, SRATIONAL: 8}


def value_bytes(order, type_, values):
    if type_ in (ASCII, UNDEFINED, BYTE):
        data = values if isinstance(values, bytes) else values.encode() + b"\0"
        return len(data), data
    fmt = {SHORT: "H", LONG: "I", RATIONAL: "II", SRATIONAL: "ii"}[type_]
    data = b"".join(struct.pack(order + fmt, *(v if isinstance(v, tuple) else (v,))) for v in values)
    return len(values), data


def exif_block(order, ifds):
    """ifds: a list of directories, each a list of (tag, type, values); a value may be the name
    of another directory ("@name"), which becomes a LONG pointer to it. Directory "ifd0" comes
    first and "ifd1" (the thumbnail's) is chained after it. A value "#thumb" is the offset of
    the bytes under key "thumb"."""
    named = dict(ifds)
    extra = named.pop("thumb", b"")
    offsets, out = {}, bytearray(b"II*\0" if order == "<" else b"MM\0*")
    out += b"\0\0\0\0"
    # Lay the directories out one after the other, each followed by its values.
    pending = []
    for name, entries in named.items():
        if len(out) % 2:
            out += b"\0"
        offsets[name] = len(out)
        table = bytearray(struct.pack(order + "H", len(entries)))
        values = bytearray()
        base = len(out) + 2 + 12 * len(entries) + 4
        for tag, type_, v in sorted(entries):
            if isinstance(v, str) and v.startswith("@"):
                pending.append((len(out) + len(table) + 8, v[1:]))
                count, data = 1, b"\0\0\0\0"
            elif v == "#thumb":
                pending.append((len(out) + len(table) + 8, "#thumb"))
                count, data = 1, b"\0\0\0\0"
            else:
                count, data = value_bytes(order, type_, v)
            table += struct.pack(order + "HHI", tag, type_, count)
            if len(data) <= 4:
                table += data.ljust(4, b"\0")
            else:
                if (base + len(values)) % 2:
                    values += b"\0"
                table += struct.pack(order + "I", base + len(values))
                values += data
        table += b"\0\0\0\0"  # next directory, set below for ifd0
        out += table + values
    if len(out) % 2:
        out += b"\0"
    offsets["#thumb"] = len(out)
    out += extra
    for at, name in pending:
        out[at:at + 4] = struct.pack(order + "I", offsets[name])
    struct.pack_into(order + "I", out, 4, offsets["ifd0"])
    if "ifd1" in offsets:
        count = struct.unpack_from(order + "H", out, offsets["ifd0"])[0]
        struct.pack_into(order + "I", out, offsets["ifd0"] + 2 + 12 * count, offsets["ifd1"])
    return bytes(out)


# A thumbnail as small as a JPEG stream gets: start, a comment, end.
THUMBNAIL = b"\xff\xd8\xff\xfe\x00\x07thumb\xff\xd9"


def camera_exif(order, orientation, maker_note=True, gps=True, thumbnail=True):
    ifd0 = [(271, ASCII, "Korda"), (272, ASCII, "K-7 Mark II"), (274, SHORT, [orientation]),
            (282, RATIONAL, [(300, 1)]), (283, RATIONAL, [(300, 1)]), (296, SHORT, [2]),
            (305, ASCII, "Firmware 1.02"), (306, ASCII, "2024:05:12 14:03:27"),
            (315, ASCII, "A. Photographer"), (33432, ASCII, "(c) 2024 A. Photographer"),
            (318, RATIONAL, [(3127, 10000), (3290, 10000)]), (34665, LONG, "@exif")]
    exif = [(33434, RATIONAL, [(1, 250)]), (33437, RATIONAL, [(56, 10)]), (34855, SHORT, [400]),
            (36864, UNDEFINED, b"0230"), (36867, ASCII, "2024:05:12 14:03:27"),
            (37377, SRATIONAL, [(7965784, 1000000)]), (37386, RATIONAL, [(500, 10)]),
            (37510, UNDEFINED, b"ASCII\0\0\0A harbour at dusk"), (40961, SHORT, [1]),
            (40962, LONG, [8]), (40963, LONG, [4]), (40965, LONG, "@iop")]
    ifds = [("ifd0", ifd0), ("exif", exif), ("iop", [(1, ASCII, "R98"), (2, UNDEFINED, b"0100")])]
    if maker_note:
        exif.append((37500, UNDEFINED, b"KORDA\0\1\0" + struct.pack(order + "HHHII", 1, 0x0001, SHORT, 1, 7)))
    if gps:
        ifd0.append((34853, LONG, "@gps"))
        ifds.append(("gps", [(0, BYTE, b"\2\3\0\0"), (1, ASCII, "N"), (2, RATIONAL, [(52, 1), (31, 1), (1234, 100)]),
                             (3, ASCII, "E"), (4, RATIONAL, [(13, 1), (24, 1), (5678, 100)])]))
    if thumbnail:
        ifds.append(("ifd1", [(259, SHORT, [6]), (513, LONG, "#thumb"), (514, LONG, [len(THUMBNAIL)])]))
        ifds.append(("thumb", THUMBNAIL))
    return exif_block(order, ifds)


# ---- IPTC: IIM records ----

def iptc_block(records):
    out = bytearray()
    for record, dataset, data in records:
        data = data if isinstance(data, bytes) else data.encode()
        out += struct.pack(">BBBH", 0x1C, record, dataset, len(data)) + data
    return bytes(out)


NEWS_IPTC = iptc_block([(1, 90, b"\x1b%G"), (2, 0, b"\0\4"), (2, 5, "Harbour"), (2, 25, "dusk"),
                        (2, 25, "boats"), (2, 55, "20240512"), (2, 80, "A. Photographer"),
                        (2, 116, "(c) 2024"), (2, 120, "Fishing boats in the harbour at dusk.")])

# ---- XMP ----


def xmp_packet(orientation, extra=""):
    return ("<?xpacket begin=\"\ufeff\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
            " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
            f" tiff:Orientation=\"{orientation}\" tiff:XResolution=\"300/1\" tiff:ResolutionUnit=\"2\""
            " exif:PixelXDimension=\"8\" exif:PixelYDimension=\"4\" xmp:Rating=\"4\">"
            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title>"
            "<dc:subject><rdf:Bag><rdf:li>dusk</rdf:li><rdf:li>boats</rdf:li></rdf:Bag></dc:subject>"
            f"{extra}</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>").encode()


# ---- ICC profiles (version 2) ----

def s15(v):
    return struct.pack(">i", round(v * 65536))


def icc_profile(space, device_class, tags):
    header_size, table = 128, bytearray()
    data = bytearray()
    at = header_size + 4 + 12 * len(tags)
    for signature, body in tags:
        while (at + len(data)) % 4:
            data += b"\0"
        table += signature + struct.pack(">II", at + len(data), len(body))
        data += body
    size = at + len(data)
    header = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, device_class, space,
                         b"XYZ " if space != b"CMYK" else b"Lab ")
    header += struct.pack(">6H", 2024, 5, 12, 14, 3, 27) + b"acsp" + b"APPL" + b"\0" * 12 + b"\0" * 8
    header += struct.pack(">I", 0) + s15(0.9642) + s15(1.0) + s15(0.8249) + b"lcms" + b"\0" * 16
    header = header.ljust(header_size, b"\0")
    return header + struct.pack(">I", len(tags)) + table + data


def desc(text):
    ascii_ = text.encode() + b"\0"
    return b"desc\0\0\0\0" + struct.pack(">I", len(ascii_)) + ascii_ + b"\0" * 8 + b"\0\0\0" + b"\0" * 67


def xyz(x, y, z):
    return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)


def gamma(g):
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, round(g * 256)) + b"\0\0"


def text(t):
    return b"text\0\0\0\0" + t.encode() + b"\0"


WHITE = xyz(0.9642, 1.0, 0.8249)
RGB_ICC = icc_profile(b"RGB ", b"mntr", [
    (b"desc", desc("Display RGB")), (b"cprt", text("No copyright")), (b"wtpt", WHITE),
    (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)), (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
    (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)), (b"rTRC", gamma(2.2)), (b"gTRC", gamma(2.2)), (b"bTRC", gamma(2.2))])
GREY_ICC = icc_profile(b"GRAY", b"mntr", [(b"desc", desc("Grey 2.2")), (b"wtpt", WHITE), (b"kTRC", gamma(2.2))])
# An output profile that names its colour space but has no tables to convert with.
CMYK_ICC = icc_profile(b"CMYK", b"prtr", [(b"desc", desc("Press CMYK")), (b"wtpt", WHITE)])

# ---- Photoshop image resources ----


def resource(ident, data, name=b""):
    pascal = bytes([len(name)]) + name
    if len(pascal) % 2:
        pascal += b"\0"
    out = b"8BIM" + struct.pack(">H", ident) + pascal + struct.pack(">I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


RESOLUTION = resource(0x03ED, struct.pack(">IHHIHH", 300 << 16, 1, 1, 300 << 16, 1, 1))
VERSION = resource(0x0421, struct.pack(">IB", 1, 1) + b"\0\0\0\x07\0K\0o\0r\0d\0a\0 \0F" + b"\0\0\0\0\0\0\0\1", b"ver")


def seed(flags, exif=b"", iptc=b"", xmp=b"", icc=b"", photoshop=b"", comment=b""):
    return bytes([flags]) + SEPARATOR.join([exif, iptc, xmp, icc, photoshop, comment])


SEEDS = {
    "rgb-le-everything": seed(RGB, camera_exif("<", 1), NEWS_IPTC, xmp_packet(1), RGB_ICC, RESOLUTION + VERSION,
                              b"Made by hand"),
    "grey-be-sideways": seed(GREY | SMALL_ICC_MARKERS | IPTC_AS_LONG, camera_exif(">", 6, maker_note=False),
                             NEWS_IPTC, xmp_packet(6), GREY_ICC, RESOLUTION),
    "cmyk-to-cmyk": seed(CMYK | CMYK_OUTPUT, camera_exif("<", 1, gps=False, thumbnail=False), NEWS_IPTC, b"",
                         CMYK_ICC, RESOLUTION),
    "xmp-only-kept-turned": seed(RGB | KEEP_ORIENTATION | BIG_ENDIAN_TIFF, xmp=xmp_packet(8), comment=b"XMP only"),
    "rgb-be-mirrored-no-icc": seed(RGB, camera_exif(">", 2, thumbnail=False), iptc_block([(2, 120, "Caption")]),
                                   photoshop=VERSION),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "metadata")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
