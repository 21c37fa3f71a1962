#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Media seeds come from ffmpeg; protocol seeds are built here from the wire
layouts. Run again after a format change; the files are small on purpose.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def nal_units(es):
    """Annex-B payloads without start codes."""
    out, i, starts = [], 0, []
    while i + 3 <= len(es):
        if es[i:i + 3] == b"\0\0\1":
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(es)
        out.append(es[s:e].rstrip(b"\0"))
    return out


def rtp(pt, seq, ts, payload, marker=False):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x1234) + payload


def chunked(packets):
    return b"".join(struct.pack("<H", len(p)) + p for p in packets)


def rtp_h264(nals, pt=96, mtu=600):
    out, seq = [], 1
    for n in nals:
        if len(n) <= mtu:
            out.append(rtp(pt, seq, 3000, n, marker=True))
            seq += 1
            continue
        head, body = n[0], n[1:]
        for off in range(0, len(body), mtu):
            part = body[off:off + mtu]
            fu = (0x80 if off == 0 else 0) | (0x40 if off + mtu >= len(body) else 0) | (head & 0x1F)
            out.append(rtp(pt, seq, 3000, bytes([(head & 0xE0) | 28, fu]) + part, marker=off + mtu >= len(body)))
            seq += 1
    return out


def rtp_h265(nals, pt=108, mtu=600):
    out, seq = [], 1
    for n in nals:
        if len(n) <= mtu:
            out.append(rtp(pt, seq, 3000, n, marker=True))
            seq += 1
            continue
        typ, body = (n[0] >> 1) & 0x3F, n[2:]
        for off in range(0, len(body), mtu):
            part = body[off:off + mtu]
            fu = (0x80 if off == 0 else 0) | (0x40 if off + mtu >= len(body) else 0) | typ
            hdr = bytes([(n[0] & 0x81) | (49 << 1), n[1], fu])
            out.append(rtp(pt, seq, 3000, hdr + part, marker=off + mtu >= len(body)))
            seq += 1
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25"]
        h264 = os.path.join(tmp, "a.h264")
        h265 = os.path.join(tmp, "a.h265")
        ffmpeg(*src, "-frames:v", "3", "-c:v", "libx264", "-bf", "0", "-g", "3", "-f", "h264", h264)
        ffmpeg(*src, "-frames:v", "3", "-c:v", "libx265", "-x265-params", "bframes=0:log-level=error",
               "-f", "hevc", h265)
        mp4 = os.path.join(tmp, "a.mp4")
        ffmpeg(*src, "-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "0.2", "-c:v", "libx264", "-bf", "0",
               "-c:a", "aac", "-shortest", mp4)
        ts = os.path.join(tmp, "a.ts")
        ffmpeg(*src, "-t", "0.2", "-c:v", "libx264", "-bf", "0", "-f", "mpegts", ts)
        es264 = open(h264, "rb").read()
        es265 = open(h265, "rb").read()
        nal264, nal265 = nal_units(es264), nal_units(es265)

        put("mp4_reader", "ffmpeg.mp4", open(mp4, "rb").read())
        put("file_source", "ffmpeg.mp4", open(mp4, "rb").read())
        put("file_source", "ffmpeg.ts", open(ts, "rb").read())
        put("ts_demux", "ffmpeg.ts", open(ts, "rb").read())

        # Parameter sets: the VPS/SPS/PPS run as Annex-B, and the SPS alone.
        ps = b"".join(b"\0\0\0\1" + n for n in nal265 if (n[0] >> 1) & 0x3F in (32, 33, 34))
        put("h265_sps", "x265_param_sets", ps)

        def frames(es_nals, hevc):
            out, au = [], b""
            for n in es_nals:
                typ = (n[0] >> 1) & 0x3F if hevc else n[0] & 0x1F
                au += b"\0\0\0\1" + n
                if (hevc and typ < 32) or (not hevc and typ in (1, 5)):
                    key = 1 if (hevc and 16 <= typ <= 21) or (not hevc and typ == 5) else 0
                    out.append(struct.pack("<BH", key, len(au)) + au)
                    au = b""
            return b"".join(out)
        put("mp4_writer", "h264", bytes([0x50]) + frames(nal264, False))
        put("mp4_writer", "h265", bytes([0x51]) + frames(nal265, True))

        put("rtp_assembly", "h264", b"\0" + chunked(rtp_h264(nal264)))
        put("rtp_assembly", "h265", b"\0" + chunked(rtp_h265(nal265)))
        jpeg_head = struct.pack(">BBHBBBB", 0, 0, 0, 1, 50, 20, 15)  # offset 0, type 1, Q 50, 160x120
        put("rtp_assembly", "jpeg", b"\1" + chunked([rtp(26, 1, 90, jpeg_head + bytes(range(200)), True)]))
        put("rtp_assembly", "g711", b"\0" + chunked([rtp(8, 1, 160, b"\xd5" * 160, True),
                                                     rtp(0, 2, 320, b"\xff" * 160, True)]))

    sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n"
           b"m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\na=control:trackID=2\r\n")
    put("rtsp_reply", "describe", b"RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
        b"Content-Length: %d\r\n\r\n" % len(sdp) + sdp)
    put("rtsp_reply", "challenge", b"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
        b"WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\"\r\n\r\n")
    put("rtsp_reply", "interleaved", b"$\0\0\x0c" + rtp(96, 1, 0, b"\x65\x88") + b"RTSP/1.0 200 OK\r\n"
        b"CSeq: 3\r\nSession: 1234;timeout=60\r\n\r\n" + b"$\1\0\4abcd" +
        b"ANNOUNCE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\n400")
    payload = bytes(range(64))
    L = 8 + len(payload)
    put("rtsp_picture", "two", (struct.pack(">IIII", 0x77AA77AA, L, 2, 7) + struct.pack(">I", 0) + payload +
                                struct.pack(">I", 0x77AB77AB)) * 2)
    put("sdp_url", "credentials", b"rtsp://user:p%40ss@127.0.0.1:8554/live/ch1?sessionid=42\0trackID=1")
    put("sdp_url", "absolute", b"rtsp://127.0.0.1/live\0rtsp://127.0.0.1/live/trackID=2")
    put("tcp_interleave", "frames", b"$\0\0\x0c" + rtp(96, 1, 0, b"\x65\x88") + b"$\1\0\4abcd" +
        b"garbage$\2\0\x0e" + rtp(8, 1, 0, b"\xd5\xd5\xd5\xd5"))

    def ie(t, v):
        return struct.pack("<HH", t, len(v)) + v

    def vmp(kind, typ, mid, ies, big=False):
        body = b"".join(ies)
        if big:
            head = struct.pack(">BBBBHHI", 0xBC, 0xBC, 5, kind, typ, 0, mid) + bytes(16) + struct.pack(">I", len(body))
            return head + b"\1" + bytes(3) + body
        head = struct.pack("<BBBBHHI", 0xBC, 0xBC, 5, kind, typ, 0, mid) + bytes(16) + struct.pack("<I", len(body))
        return head + bytes(4) + body
    res = bytes([16, 0, 3, 0, 1, 0, 0, 3])
    alarm = bytes([1, 0, 0, 0]) + struct.pack("<I", 1700000000) + bytes(12)
    put("vmp_receive", "reply_and_alarm", vmp(2, 2, 7, []) + vmp(1, 7, 2, [ie(5, res), ie(644, alarm)]) +
        vmp(0, 5, 1, [ie(5, res), ie(505, struct.pack("<II", 5, 0))]))
    put("vmp_receive", "big_endian", vmp(2, 2, 7, [], big=True))

    def t2u(typ, handle, seq, body):
        return b"T2U." + struct.pack(">HHIII", 1, typ, handle >> 32, handle & 0xFFFFFFFF, seq) + body + bytes(4)
    put("t2u_datagram", "session", chunked([t2u(0, 5, 0, b"svc\0"), t2u(4, (1 << 32) | 5, 1, b"hello"),
                                            t2u(5, (1 << 32) | 5, 1, struct.pack(">i", 1)),
                                            t2u(6, (1 << 32) | 5, 2, b""), t2u(2, (1 << 32) | 5, 0, b"")]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
