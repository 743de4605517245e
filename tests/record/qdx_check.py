#!/usr/bin/env python3
"""Independent check of a recorded-file set (media, index and group files).

Written from the byte layouts of the recorded files alone; it shares no code with the
system's readers. Usage:

    qdx_check.py PATH.qdx [--strict] [--json OUT] [--extract DIR]

--strict adds the invariants of files the record writer makes. --json writes a summary
(per media file: frames, key frames, codecs, kinds; totals). --extract writes every video
payload in order to DIR/video.es (and each one to DIR/v_NNNNN.bin) and the audio payloads
to DIR/audio.raw, with DIR/frames.json listing codec, kind, size, stamp and device head length
of each frame. Pictures of PSR/PSX files lie behind the device's own 32- or 104-byte head;
the extracted pictures leave it out.
Exit status 0 when every check passes; otherwise the failures are printed, one a line.
"""
import json
import os
import struct
import sys

WIDTHS = [4, 4, 2, 2, 4, 1, 1, 1, 4, 8, 1, 1, 1, 4]
VIDEO_CODECS = {1, 2, 4, 8}
AUDIO_KIND = {3: 0x8000, 6: 0x8001, 7: 0x8002, 9: 0x8004}
WRITER_FLAGS = {0xE000059F, 0xE000159F, 0xE0000193}
GROUP_TEXT = b"Version=QDX.0.0.0.2,Verify=0xffffffff"
DEVICE_HEAD_MODELS = {b"PSR", b"PSX"}
DEVICE_HEAD_CODECS = {1, 2, 4}


def device_head_len(b, name, n, rep):
    """Length of the device head in front of a picture, checking its start and its length field."""
    if len(b) < 32 or b[:3] != b"\0\0\1" or (b[3] >> 4) not in (0xE, 0xD):
        rep.fail(name, "packet %d: picture without the device head" % n)
        return 0
    head = 104 if (b[20] & 0x7F) == 0x53 else 32
    total = ((b[24] & 0x7F) << 15) | ((b[25] >> 4) << 11) | ((b[25] & 0x07) << 8) | b[26]
    if total != len(b) or head > len(b):
        rep.fail(name, "packet %d: device head gives %d bytes, payload has %d" % (n, total, len(b)))
    return min(head, len(b))


class Report:
    def __init__(self):
        self.errors = []
        self.warnings = []

    def fail(self, where, text):
        self.errors.append("%s: %s" % (where, text))

    def warn(self, where, text):
        self.warnings.append("%s: %s" % (where, text))


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def parse_head(data, name, rep, strict):
    if len(data) < 82:
        rep.fail(name, "shorter than a head and its end mark")
        return None
    head = {
        "magic": u16(data, 0), "hlen": u16(data, 2), "model": data[4:8],
        "device_time": struct.unpack_from("<8H", data, 8),
        "create_time": struct.unpack_from("<8H", data, 24),
        "first": u32(data, 40), "last": u32(data, 44), "count": u32(data, 48),
        "ip": tuple(data[52:56]), "version": u16(data, 56), "kind": data[58], "reserved": data[59],
        "user": data[60:76], "options": u32(data, 76),
    }
    if head["magic"] != 0x4156:
        rep.fail(name, "head magic %04X" % head["magic"])
    H = head["hlen"] or 80
    head["H"] = H
    if H < 80:
        rep.fail(name, "wHeaderLen %d inside the head" % H)
        return None
    if b"\0" not in head["user"]:
        rep.fail(name, "szRecUser without NUL")
    if head["kind"] > 8:
        rep.fail(name, "bStreamKind %d" % head["kind"])
    flags = head["options"]
    if flags & ~0x1F:
        rep.fail(name, "option bits 5-31 set: %08X" % flags)
    pos = 80
    items = {}
    if flags & 0x2:
        items["wrap"] = u32(data, pos)
        items["wrap_hi"] = u32(data, pos + 4)
        pos += 8
    if flags & 0x4:
        items["mask"] = u32(data, pos)
        pos += 4
    if flags & 0x8:
        n = u16(data, pos)
        if n > 512:
            rep.fail(name, "title of %d bytes" % n)
        items["title"] = data[pos + 2:pos + 2 + n]
        pos += 2 + n
    if flags & 0x10:
        items["duration"] = u32(data, pos)
        pos += 4
    if pos != H:
        rep.fail(name, "option items take %d bytes, wHeaderLen says %d" % (pos - 80, H - 80))
    if u16(data, H) != 0xFFFF:
        rep.fail(name, "no end mark at %d" % H)
    head["items"] = items
    if strict:
        title = len(items.get("title", b""))
        if flags not in (2, 10):
            rep.fail(name, "writer option flags %X" % flags)
        if H != (88 if flags == 2 else 90 + title):
            rep.fail(name, "writer wHeaderLen %d" % H)
        if title > 511:
            rep.fail(name, "writer title of %d bytes" % title)
        if head["version"] != 32 or head["reserved"] != 1:
            rep.fail(name, "writer version %d reserved %d" % (head["version"], head["reserved"]))
        ct = head["create_time"]
        if ct[7] != 0 or not (1 <= ct[1] <= 12) or ct[2] > 6:
            rep.fail(name, "stCreateTime %r" % (ct,))
    return head


def parse_packet(data, p, name, rep):
    """One packet at p: (header dict, next offset) or (None, None) when it is not a packet."""
    if p + 4 > len(data):
        rep.fail(name, "packet at %d: flag word cut off" % p)
        return None, None
    flags = u32(data, p)
    L = 4 + sum(WIDTHS[b] for b in range(14) if flags >> b & 1) + 2 * sum(1 for b in (29, 30, 31) if flags >> b & 1)
    if p + L + 2 > len(data):
        rep.fail(name, "packet at %d: header of %d bytes cut off" % (p, L))
        return None, None
    pk = {"offset": p, "flags": flags, "L": L, "payload_len": 0, "codec": None, "magic": None,
          "frame_no": None, "stamp": None, "opt5": 0, "opt10": None, "width": None, "height": None}
    q = p + 4
    for b in range(14):
        if not flags >> b & 1:
            continue
        w = WIDTHS[b]
        v = int.from_bytes(data[q:q + w], "little")
        key = {0: "frame_no", 1: "payload_len", 2: "width", 3: "height", 4: "stamp", 5: "opt5",
               7: "codec", 8: "datetime", 10: "opt10", 12: "frame_option", 13: "datetime2"}.get(b)
        if key:
            pk[key] = v
        q += w
    if flags >> 29 & 1:
        pk["magic"] = u16(data, q)
        if pk["magic"] not in (0x4156, 0x5641):
            rep.fail(name, "packet at %d: magic %04X" % (p, pk["magic"]))
            return None, None
        q += 2
    if flags >> 30 & 1:
        if u16(data, q) != L:
            rep.fail(name, "packet at %d: wHeaderLen %d, counted %d" % (p, u16(data, q), L))
            return None, None
        q += 2
    if flags >> 31 & 1:
        if u16(data, q) != sum(data[p:q]) & 0xFFFF:
            rep.fail(name, "packet at %d: checksum %04X, bytes sum to %04X" % (p, u16(data, q), sum(data[p:q]) & 0xFFFF))
            return None, None
        q += 2
    assert q == p + L
    if u16(data, q) != 0xFFFF:
        rep.fail(name, "packet at %d: end mark %04X" % (p, u16(data, q)))
        return None, None
    end = p + L + 2 + pk["payload_len"]
    if end > len(data):
        rep.fail(name, "packet at %d: payload of %d bytes runs past the end" % (p, pk["payload_len"]))
        return None, None
    if len(data) - p < 104:
        rep.warn(name, "packet at %d lies within 104 bytes of the end" % p)
    pk["payload"] = (p + L + 2, pk["payload_len"])
    return pk, end


def check_media(path, rep, strict):
    data = open(path, "rb").read()
    name = os.path.basename(path)
    head = parse_head(data, name, rep, strict)
    if head is None:
        return None
    p = head["H"] + 2
    packets = []
    n = 0
    while p < len(data):
        pk, nxt = parse_packet(data, p, name, rep)
        if pk is None:
            break
        if pk["magic"] != 0x5641:
            n += 1
            pk["n"] = n
            if pk["frame_no"] is not None and pk["frame_no"] != n:
                rep.fail(name, "packet %d at %d numbered %d" % (n, p, pk["frame_no"]))
            packets.append(pk)
            if strict:
                check_writer_packet(pk, head, name, rep)
        p = nxt
    if head["count"] and head["count"] != len(packets):
        rep.fail(name, "dwIndexCount %d, media packets %d" % (head["count"], len(packets)))
    if strict and packets and packets[0]["offset"] != head["H"] + 2:
        rep.fail(name, "first packet not right after the head")
    video = [pk for pk in packets if pk["flags"] != 0xE0000193]
    if strict and packets and packets[0] in video and head["first"] != packets[0]["stamp"]:
        rep.fail(name, "dwFirstTimeStamp %d, first frame stamped %d" % (head["first"], packets[0]["stamp"]))
    return {"data": data, "head": head, "packets": packets, "name": name}


def check_writer_packet(pk, head, name, rep):
    if pk["flags"] not in WRITER_FLAGS:
        rep.fail(name, "packet %d: flags %08X" % (pk["n"], pk["flags"]))
        return
    video = pk["flags"] != 0xE0000193
    if video and pk["opt10"] != 10:
        rep.fail(name, "packet %d: bPktOpt10 %r" % (pk["n"], pk["opt10"]))
    codec = pk["codec"]
    kind = head["kind"]
    if video:
        want = {0: {2}, 3: {2}, 1: {1}, 4: {1}, 2: {4}, 5: {4}, 7: {8}, 8: {8}}.get(kind, set())
        if codec not in want:
            rep.fail(name, "packet %d: video codec %d in a file of kind %d" % (pk["n"], codec, kind))
    else:
        if codec not in AUDIO_KIND:
            rep.fail(name, "packet %d: audio codec %r" % (pk["n"], codec))
        if kind not in (3, 4, 5, 6, 8):
            rep.fail(name, "packet %d: audio in a file of kind %d" % (pk["n"], kind))


def kind_agrees(rec_kind, codec):
    if codec in AUDIO_KIND:
        return rec_kind == AUDIO_KIND[codec]
    if codec == 2:
        return rec_kind == 0
    if codec in (1, 4, 8):
        return rec_kind in (0x1001, 0x1002, 0)
    return rec_kind == 0


def read_records(data, base, name, rep):
    if (len(data) - base) % 36:
        rep.fail(name, "%d bytes of records is not a multiple of 36" % (len(data) - base))
    recs = []
    for o in range(base, len(data) - 35, 36):
        seg, fno, off, kind = struct.unpack_from("<4I", data, o)
        recs.append({"seg": seg, "frame_no": fno, "offset": off, "kind": kind,
                     "time": data[o + 16:o + 32], "alarm": data[o + 32], "motion": data[o + 33],
                     "sub": data[o + 34], "res": data[o + 35], "raw": data[o:o + 36]})
    return recs


def check_index(path, media, seg_no, rep, strict):
    name = os.path.basename(path)
    recs = read_records(open(path, "rb").read(), 0, name, rep)
    by_offset = {pk["offset"]: pk for pk in media["packets"]}
    for i, r in enumerate(recs, 1):
        if r["frame_no"] != i:
            rep.fail(name, "record %d numbered %d" % (i, r["frame_no"]))
        if r["seg"] != seg_no:
            rep.fail(name, "record %d in segment %d, file is %d" % (i, r["seg"], seg_no))
        pk = by_offset.get(r["offset"])
        if pk is None or pk["n"] != i:
            rep.fail(name, "record %d points at %d, not at media packet %d" % (i, r["offset"], i))
            continue
        if not kind_agrees(r["kind"], pk["codec"]):
            rep.fail(name, "record %d kind %X for codec %r" % (i, r["kind"], pk["codec"]))
        if r["alarm"] > 1 or r["motion"] > 1 or r["res"] != 0:
            rep.fail(name, "record %d flags %d/%d/%d" % (i, r["alarm"], r["motion"], r["res"]))
        if r["sub"] not in (0, pk["opt5"]):
            rep.fail(name, "record %d sub-channel %d, packet %d" % (i, r["sub"], pk["opt5"]))
        if strict and r["sub"] != 0:
            rep.fail(name, "record %d sub-channel %d in a writer file" % (i, r["sub"]))
        pk["kind"] = r["kind"]
    head = media["head"]
    if head["count"]:
        if len(recs) != head["count"]:
            rep.fail(name, "%d records, dwIndexCount %d" % (len(recs), head["count"]))
    elif strict and recs:
        rep.warn(name, "media file not finished (dwIndexCount 0)")
    if len(recs) != len(media["packets"]):
        rep.fail(name, "%d records for %d media packets" % (len(recs), len(media["packets"])))
    return recs


def check_group(path, indexes, medias, rep):
    name = os.path.basename(path)
    data = open(path, "rb").read()
    if len(data) < 49:
        rep.fail(name, "group head cut off")
        return
    total, segs, vlen = struct.unpack_from("<3I", data, 0)
    text = data[12:12 + vlen]
    if vlen != 37 or text != GROUP_TEXT:
        rep.fail(name, "group text %r" % text)
    recs = read_records(data, 12 + vlen, name, rep)
    if total not in (0, len(recs)):
        rep.fail(name, "dwTotalFrames %d, records %d" % (total, len(recs)))
    if total and segs != len(medias):
        rep.fail(name, "dwSegmentCount %d, media files %d" % (segs, len(medias)))
    per_seg = {}
    for k, r in enumerate(recs, 1):
        if r["frame_no"] != k:
            rep.fail(name, "group record %d numbered %d" % (k, r["frame_no"]))
        if r["seg"] >= len(medias):
            rep.fail(name, "group record %d in missing segment %d" % (k, r["seg"]))
            continue
        if r["offset"] not in {pk["offset"] for pk in medias[r["seg"]]["packets"]}:
            rep.fail(name, "group record %d points at no packet of segment %d" % (k, r["seg"]))
        per_seg.setdefault(r["seg"], []).append(r)
    for s, idx in enumerate(indexes):
        got = per_seg.get(s, [])
        if len(got) != len(idx):
            rep.fail(name, "segment %d: %d group records, %d index records" % (s, len(got), len(idx)))
            continue
        for a, b in zip(got, idx):
            if a["raw"][:4] + a["raw"][8:] != b["raw"][:4] + b["raw"][8:]:
                rep.fail(name, "segment %d: group record differs from index record %d" % (s, b["frame_no"]))
                break
    return {"total": total, "segments": segs, "records": len(recs)}


def set_names(path):
    d, f = os.path.split(path)
    if "." not in f:
        raise SystemExit("no '.' in the file name: %s" % path)
    base = os.path.join(d, f[:f.rindex(".")])
    medias = [path]
    n = 1
    while os.path.exists("%s_%d.qdx" % (base, n)):
        medias.append("%s_%d.qdx" % (base, n))
        n += 1
    indexes = [base + ".idx"] + ["%s_%d.idx" % (base, i) for i in range(1, n)]
    return medias, indexes, base + ".grp"


def main(argv):
    args = argv[1:]
    strict = "--strict" in args
    out_json = args[args.index("--json") + 1] if "--json" in args else None
    extract = args[args.index("--extract") + 1] if "--extract" in args else None
    path = [a for i, a in enumerate(args) if not a.startswith("--") and (i == 0 or args[i - 1] not in ("--json", "--extract"))][0]
    rep = Report()
    media_names, index_names, group_name = set_names(path)
    medias, indexes = [], []
    for s, (m, i) in enumerate(zip(media_names, index_names)):
        media = check_media(m, rep, strict)
        if media is None:
            break
        medias.append(media)
        if os.path.exists(i):
            indexes.append(check_index(i, media, s, rep, strict))
        else:
            rep.fail(os.path.basename(i), "missing")
            indexes.append([])
    group = check_group(group_name, indexes, medias, rep) if os.path.exists(group_name) else None
    if strict:
        # A finished file's last stamp is its last video stamp, or the first video stamp of the
        # next file (the frame that triggered the switch is stamped before the switch).
        for s, media in enumerate(medias):
            if not media["head"]["count"]:
                continue
            stamps = [pk["stamp"] for pk in media["packets"] if pk["flags"] != 0xE0000193]
            nxt = [pk["stamp"] for pk in medias[s + 1]["packets"] if pk["flags"] != 0xE0000193][:1] if s + 1 < len(medias) else []
            if stamps and media["head"]["last"] not in stamps[-1:] + nxt:
                rep.fail(media["name"], "dwLastTimeStamp %d" % media["head"]["last"])
    if strict and len(medias) > 1 and group is None:
        rep.fail("group", "a set of several media files without its group file")

    summary = {"files": [], "frames": 0, "video": 0, "audio": 0, "key": 0, "group": group}
    frames = []
    for media in medias:
        pk = media["packets"]
        f = {"name": media["name"], "frames": len(pk), "kind": media["head"]["kind"],
             "model": media["head"]["model"].rstrip(b"\0").decode("latin-1"),
             "count": media["head"]["count"], "first": media["head"]["first"], "last": media["head"]["last"],
             "title": media["head"]["items"].get("title", b"").decode("latin-1"),
             "first_kind": pk[0].get("kind") if pk else None}
        summary["files"].append(f)
        for x in pk:
            video = x["codec"] in VIDEO_CODECS
            summary["frames"] += 1
            summary["video" if video else "audio"] += 1
            summary["key"] += 1 if x.get("kind") == 0x1001 else 0
            o, n = x["payload"]
            b = media["data"][o:o + n]
            head = 0
            if video and x["codec"] in DEVICE_HEAD_CODECS and media["head"]["model"].rstrip(b"\0") in DEVICE_HEAD_MODELS:
                head = device_head_len(b, media["name"], x["n"], rep)
            frames.append({"file": media["name"], "codec": x["codec"], "kind": x.get("kind"), "size": n,
                           "stamp": x["stamp"], "video": video, "head": head, "bytes": b[head:]})
    if out_json:
        with open(out_json, "w") as fo:
            json.dump(summary, fo, indent=1)
    if extract:
        os.makedirs(extract, exist_ok=True)
        with open(os.path.join(extract, "video.es"), "wb") as ve, open(os.path.join(extract, "audio.raw"), "wb") as ae:
            vi = 0
            for fr in frames:
                if fr["video"]:
                    ve.write(fr["bytes"])
                    with open(os.path.join(extract, "v_%05d.bin" % vi), "wb") as one:
                        one.write(fr["bytes"])
                    vi += 1
                else:
                    ae.write(fr["bytes"])
        with open(os.path.join(extract, "frames.json"), "w") as fo:
            json.dump([{k: v for k, v in fr.items() if k != "bytes"} for fr in frames], fo)
    for w in rep.warnings:
        print("warning: " + w)
    for e in rep.errors:
        print("error: " + e)
    if rep.errors:
        return 1
    print("ok: %d media file(s), %d frames (%d video, %d audio, %d key)" %
          (len(medias), summary["frames"], summary["video"], summary["audio"], summary["key"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
