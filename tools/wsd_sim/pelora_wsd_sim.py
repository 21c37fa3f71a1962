#!/usr/bin/python3
"""Simulated network video transmitters answering WS-Discovery probes.

Written from the wire format (SOAP 1.2 envelopes, one per UDP datagram, port
3702): it answers "Probe" and the system's own "ZentrovProbe" arriving by
broadcast, unicast or the multicast group 239.255.255.250 with
"ProbeMatches" / "ZentrovProbeMatches" carrying XAddrs and onvif scopes.
Each device can answer late, twice, or with a RelatesTo that does not name
the probe. The answer uses the discovery and addressing namespaces of the
probe it answers, so WS-Discovery clients of either addressing version work.

Usage: pelora_wsd_sim.py CONFIG.json
  {"port": 3702, "group": "239.255.255.250", "interface_address": "A.B.C.D",
   "devices": [{"xaddrs": "http://A.B.C.D/onvif/device_service",
                "scopes": "onvif://www.onvif.org/name/cam ...",
                "answers": ["Probe", "ZentrovProbe"],   # which probes it answers
                "delay_ms": 0, "repeat": 1,
                "relates_to": "wsa" | "wsa5" | "single" | "wrong" | "none"}]}
Prints "ready" on stdout once listening, then one line per answer sent.
"""
import json
import socket
import struct
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET

ENV = "http://www.w3.org/2003/05/soap-envelope"
WSA04 = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
WSA05 = "http://www.w3.org/2005/08/addressing"
WSD05 = "http://schemas.xmlsoap.org/ws/2005/04/discovery"


def local(tag):
    return tag.rsplit("}", 1)[-1]


def ns_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def parse_probe(data):
    """(kind, discovery ns, addressing ns, MessageID) of a probe, or None."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    header = body = None
    for child in root:
        if local(child.tag) == "Header":
            header = child
        elif local(child.tag) == "Body":
            body = child
    if body is None or len(body) == 0:
        return None
    element = body[0]
    kind = local(element.tag)
    if kind not in ("Probe", "ZentrovProbe"):
        return None
    message_id, addressing = "", WSA04
    if header is not None:
        for h in header:
            if local(h.tag) == "MessageID":
                message_id = (h.text or "").strip()
                addressing = ns_of(h.tag) or WSA04
    return kind, ns_of(element.tag) or WSD05, addressing, message_id


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def answer(kind, disc_ns, addr_ns, message_id, device):
    mode = device.get("relates_to", "wsa")
    relates = message_id
    if mode == "single" and relates.startswith("urn:uuid:urn:uuid:"):
        relates = relates[len("urn:uuid:"):]
    elif mode == "wrong":
        relates = "urn:uuid:" + str(uuid.uuid4())
    relates_ns = {"wsa5": WSA05}.get(mode, addr_ns)
    relates_prefix = "wsa5" if relates_ns == WSA05 else "wsa"
    matches = "ZentrovProbeMatches" if kind == "ZentrovProbe" else "ProbeMatches"
    relates_line = "" if mode == "none" else (
        "<%s:RelatesTo>%s</%s:RelatesTo>" % (relates_prefix, escape(relates), relates_prefix))
    anonymous = WSA05 + "/anonymous" if addr_ns == WSA05 else WSA04 + "/role/anonymous"
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:wsa="%s" xmlns:wsa5="%s" xmlns:tns="%s" '
        'xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
        "<SOAP-ENV:Header>"
        "<wsa:MessageID>urn:uuid:%s</wsa:MessageID>%s"
        '<wsa:To SOAP-ENV:mustUnderstand="true">%s</wsa:To>'
        '<wsa:Action SOAP-ENV:mustUnderstand="true">%s/%s</wsa:Action>'
        "</SOAP-ENV:Header>"
        "<SOAP-ENV:Body><tns:%s><tns:ProbeMatch>"
        "<wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address></wsa:EndpointReference>"
        "<tns:Types>dn:NetworkVideoTransmitter</tns:Types>"
        "<tns:Scopes>%s</tns:Scopes>"
        "<tns:XAddrs>%s</tns:XAddrs>"
        "<tns:MetadataVersion>1</tns:MetadataVersion>"
        "</tns:ProbeMatch></tns:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>"
        % (ENV, addr_ns, WSA05, disc_ns, uuid.uuid4(), relates_line, anonymous, disc_ns, matches, matches,
           device["endpoint"], escape(device.get("scopes", "")), escape(device.get("xaddrs", "")), matches)
    ).encode()


def main():
    with open(sys.argv[1]) as f:
        cfg = json.load(f)
    port = int(cfg.get("port", 3702))
    group = cfg.get("group", "239.255.255.250")
    devices = cfg["devices"]
    for d in devices:
        d.setdefault("endpoint", str(uuid.uuid4()))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", port))
    if group:
        iface = cfg.get("interface_address", "0.0.0.0")
        mreq = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton(iface))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    lock = threading.Lock()
    print("ready", flush=True)

    def send(data, peer, delay, line):
        if delay > 0:
            time.sleep(delay)
        sock.sendto(data, peer)
        with lock:
            print(line, flush=True)

    while True:
        data, peer = sock.recvfrom(65536)
        probe = parse_probe(data)
        if probe is None:
            continue
        kind, disc_ns, addr_ns, message_id = probe
        for d in devices:
            if kind not in d.get("answers", ["Probe", "ZentrovProbe"]):
                continue
            reply = answer(kind, disc_ns, addr_ns, message_id, d)
            line = "answered %s from %s:%d for %s" % (kind, peer[0], peer[1], d.get("xaddrs", ""))
            for _ in range(int(d.get("repeat", 1))):
                delay = float(d.get("delay_ms", 0)) / 1000.0
                if delay > 0:
                    threading.Thread(target=send, args=(reply, peer, delay, line), daemon=True).start()
                else:
                    send(reply, peer, 0, line)


if __name__ == "__main__":
    main()
