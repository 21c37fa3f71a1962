#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets over peers' texts and packets
(cloud tunnel, device SDK, VMS SDK, app) into fuzz/corpus/<target>/.

Built here from the wire layouts; the media seeds of make_seeds.py are
reused where a target takes the same packets. Run again after a format change.
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(target, name):
    with open(os.path.join(CORPUS, target, name), "rb") as f:
        return f.read()


def pieces(*items):
    """fuzz_pieces.h: u16 little-endian length, bytes."""
    out = b""
    for it in items:
        if isinstance(it, str):
            it = it.encode()
        out += struct.pack("<H", len(it)) + it
    return out


def stun():
    def attr(t, v):
        return struct.pack(">HH", t, len(v)) + v

    def addr(port, ip):
        return struct.pack(">BBH4B", 0, 1, port, *ip)
    tid = bytes([1]) + bytes(range(1, 16))
    attrs = (attr(1, addr(40000, (203, 0, 113, 7))) + attr(4, addr(3478, (198, 51, 100, 1))) +
             attr(5, addr(3479, (198, 51, 100, 2))) + attr(0x8020, addr(40000 ^ 0x2112, (234, 18, 85, 70))) +
             attr(0x8022, b"coturn\0\0"))
    put("stun_message", "binding_response", struct.pack(">HH", 0x0101, len(attrs)) + tid + attrs)
    err = attr(9, bytes([0, 0, 4, 20]) + b"Unknown attribute\0\0\0") + attr(10, struct.pack(">HH", 0x22, 0x33))
    put("stun_message", "error_response", struct.pack(">HH", 0x0111, len(err)) + tid + err)
    req = attr(3, struct.pack(">I", 6)) + attr(6, b"user") + attr(2, addr(5000, (127, 0, 0, 1)))
    put("stun_message", "request", struct.pack(">HH", 0x0001, len(req)) + tid + req)


def cloud():
    put("cloud_texts", "lookup", "<root><r>Ok</r><ip>203.0.113.9</ip><np>30002;30004</np><dp>pw</dp><du>admin</du>"
        "<n>cam</n><sip>198.51.100.1</sip><sn>SN0001</sn></root>")
    put("cloud_texts", "stun_reply", "<root><r>Ok</r><m>stun_tunnel</m></root>")
    put("cloud_texts", "try_stun", "<root><t>TryStun</t><sp>30002;30004</sp><ci>203.0.113.9</ci>"
        "<cid>41424344-4546-4748-494A4B4C4D4E4F50</cid><op>live</op></root>")
    put("cloud_texts", "try_detect", "<root><t>TryDetect</t><si>0.0.0.0</si><sp>0</sp><di>127.0.0.1</di>"
        "<dp>9</dp><pl>100</pl><pn>3</pn><pt>10</pt></root>")
    put("cloud_texts", "probe", "<root><PeerID>41424344-4546-4748-494A4B4C4D4E4F50</PeerID>"
        "<PeerIP>203.0.113.9</PeerIP><PeerPort>30004</PeerPort></root>")


NS = ('xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
      'xmlns:SOAP-ENC="http://www.w3.org/2003/05/soap-encoding" '
      'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
      'xmlns:tt="http://www.onvif.org/ver10/schema" xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
      'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
      'xmlns:ter="http://www.onvif.org/ver10/error" xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
      'xmlns:wsa5="http://www.w3.org/2005/08/addressing"')


def envelope(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope ' + NS + '><SOAP-ENV:Body>' + body + \
        '</SOAP-ENV:Body></SOAP-ENV:Envelope>'


def char_items(value, n):
    return "".join("<item>%d</item>" % (value[i] if i < len(value) else 0) for i in range(n))


def soap():
    login = envelope('<MW-SDK-USER-LOGIN-INFO-S><szUserName SOAP-ENC:arrayType="CHAR[64]">' +
                     char_items(b"admin", 64) + '</szUserName><szPassword SOAP-ENC:arrayType="CHAR[64]">' +
                     char_items(b"", 64) + '</szPassword><szUserID SOAP-ENC:arrayType="CHAR[48]">' +
                     char_items(b"sim-session-1", 48) + '</szUserID><szServerIP SOAP-ENC:arrayType="CHAR[64]">' +
                     char_items(b"127.0.0.1", 64) + '</szServerIP><usServerPort>81</usServerPort>'
                     '</MW-SDK-USER-LOGIN-INFO-S>')
    fault = envelope('<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>'
                     '<SOAP-ENV:Subcode><SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value></SOAP-ENV:Subcode>'
                     '</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang="en">refused</SOAP-ENV:Text>'
                     '</SOAP-ENV:Reason></SOAP-ENV:Fault>')
    base = "http://127.0.0.1:81/onvif/"
    caps = envelope('<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>' + base +
                    'device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>' + base +
                    'media_service</tt:XAddr></tt:Media><tt:PTZ><tt:XAddr>' + base +
                    'ptz_service</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>')
    profile = ('<trt:Profiles token="main" fixed="true"><tt:Name>main</tt:Name>'
               '<tt:VideoEncoderConfiguration token="enc_main"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount>'
               '<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height>'
               '</tt:Resolution><tt:Quality>5</tt:Quality></tt:VideoEncoderConfiguration></trt:Profiles>')
    profiles = envelope('<trt:GetProfilesResponse>' + profile + profile.replace('"main"', '"sub"') +
                        '</trt:GetProfilesResponse>')
    uri = envelope('<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5:554/live</tt:Uri>'
                   '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false'
                   '</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>'
                   '</trt:GetStreamUriResponse>')
    seeds = {
        "login": (0, [login]),
        "keepalive": (1, [envelope("<SDK-UserKeepAliveResponse><plResult>0</plResult></SDK-UserKeepAliveResponse>")]),
        "capability": (2, [envelope("<MW-SDK-GET-DATA-S><ulDataLen>11</ulDataLen><pcData>&lt;cap a=1/&gt;"
                                    "</pcData></MW-SDK-GET-DATA-S>")]),
        "profiles": (3, [caps, profiles]),
        "stream_uri": (4, [caps, profiles, uri]),
        "set_preset": (5, [caps, profiles, envelope("<tptz:SetPresetResponse><tptz:PresetToken>3"
                                                     "</tptz:PresetToken></tptz:SetPresetResponse>")]),
        "goto_preset": (6, [caps, profiles, envelope("<tptz:GotoPresetResponse/>")]),
        "subscribe": (7, [envelope('<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa5:Address>' + base +
                                   'Subscription?Idx=1</wsa5:Address></wsnt:SubscriptionReference>'
                                   '<wsnt:CurrentTime>2026-01-01T00:00:00Z</wsnt:CurrentTime>'
                                   '<wsnt:TerminationTime>2037-01-01T00:00:00Z</wsnt:TerminationTime>'
                                   '</wsnt:SubscribeResponse>')]),
        "ptz": (8, [envelope("<SDK-PtzCommandResponse><plResult>0</plResult></SDK-PtzCommandResponse>")]),
        "logout_fault": (9, [fault]),
    }
    for name, (which, bodies) in seeds.items():
        put("soap_reply", name, bytes([which]) + pieces(*bodies))


def notify(subscription="http://127.0.0.1/onvif/Subscription?Idx=1", topic="tns1:VideoSource/MotionAlarm",
           data=True):
    out = ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope'
           ' xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa5="http://www.w3.org/2005/08/addressing"'
           ' xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" xmlns:tt="http://www.onvif.org/ver10/schema"'
           ' xmlns:tns1="http://www.onvif.org/ver10/topics"><SOAP-ENV:Header>'
           '<wsa5:Action SOAP-ENV:mustUnderstand="true">http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify'
           '</wsa5:Action><wsa5:To SOAP-ENV:mustUnderstand="true">http://127.0.0.1:52000</wsa5:To></SOAP-ENV:Header>'
           '<SOAP-ENV:Body><wsnt:Notify>')
    out += ('<wsnt:NotificationMessage><wsnt:SubscriptionReference><wsa5:Address>' + subscription +
            '</wsa5:Address></wsnt:SubscriptionReference><wsnt:Topic Dialect="'
            'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">' + topic +
            '</wsnt:Topic><wsnt:Message><tt:Message UtcTime="2026-01-01T00:00:00Z" PropertyOperation="Changed">'
            '<tt:Source><tt:SimpleItem Name="VideoSourceConfigurationToken" Value="1"/></tt:Source>')
    if data:
        out += '<tt:Data><tt:SimpleItem Name="State" Value="1"/></tt:Data>'
    out += '</tt:Message></wsnt:Message></wsnt:NotificationMessage>'
    return out + '</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>'


def onvif_notify():
    put("onvif_notify", "motion", b"\0" + notify().encode())
    put("onvif_notify", "other_topic", b"\0" + notify(topic="tns1:Device/Trigger/DigitalInput", data=False).encode())
    body = notify().encode()
    put("onvif_notify", "raw_request", b"\1POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    put("onvif_notify", "chunked", b"\1POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
        b"Content-Type: application/soap+xml\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")


def devsdk_cloud():
    ports = {"pl": "http;sdk;rtsp;live;stun", "lp": "80;6060;554;7070;30002", "np": "8080;16060;10554;17070;30002"}
    ddns = dict(result=0, data=dict(ports, ip="203.0.113.9", li="192.168.1.20", sn="SN0001"))
    put("devsdk_cloud_reply", "ddns", bytes([0]) + pieces(json.dumps(ddns)))
    put("devsdk_cloud_reply", "ddns_missing", bytes([0]) + pieces('{"result":23}'))
    dev = dict(ports, ip="203.0.113.9", li="192.168.1.20", du="admin", dp="pw", n="cam", sn="SN0001",
               sip="198.51.100.1", os="true")
    put("devsdk_cloud_reply", "device", bytes([1]) + pieces(json.dumps(dev)))
    version = '{"DeviceType":"NVR-8","URL":"PortList.html","Version":"1.2.3"}'
    put("devsdk_cloud_reply", "version", bytes([2]) + pieces(version))
    port_list = dict(IPAddr=["192.168.1.20", "127.0.0.1"], HTTPPort=80, APPPort=6060, LivePort=7070, RTSPPort=554,
                     NATHTTPPort="8080", NATAPPPort=16060, NATLivePort=17070, NATRTSPPort=10554)
    put("devsdk_cloud_reply", "port_list", bytes([3]) + pieces(version, json.dumps(port_list)))
    put("devsdk_cloud_reply", "lists", bytes([4]) + pieces(ports["pl"], ports["lp"], ports["np"]))


def rtp(pt, seq, ts, payload, marker=False):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x1234) + payload


def pes(sid, payload, pts):
    p = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE), (pts >> 7) & 0xFF,
               0x01 | ((pts << 1) & 0xFE)])
    body = bytes([0x80, 0x80, 5]) + p + payload
    return b"\0\0\1" + bytes([sid]) + struct.pack(">H", len(body)) + body


def pack_header(scr):
    return b"\0\0\1\xba" + bytes([0x44 | ((scr >> 27) & 0x38), (scr >> 20) & 0xFF, 0x04 | ((scr >> 12) & 0xF8),
                                  (scr >> 5) & 0xFF, 0x04 | ((scr << 3) & 0xF8), 0x01, 0x01, 0x89, 0xC3, 0xF8])


def rtp_ps():
    sys_head = b"\0\0\1\xbb" + struct.pack(">H", 12) + bytes([0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x80,
                                                               0xC0, 0xC0, 0x08])
    es = bytes([0x1B, 0xE0, 0, 0]) + bytes([0x90, 0xC0, 0, 0])
    psm_body = bytes([0xE0, 0xFF, 0, 0]) + struct.pack(">H", len(es)) + es + bytes(4)
    psm = b"\0\0\1\xbc" + struct.pack(">H", len(psm_body)) + psm_body
    idr = b"\0\0\0\1\x67\x42\x00\x1e\xab\x40\x50\x1e\xd0\0\0\0\1\x68\xce\x38\x80\0\0\0\1\x65" + bytes(range(256)) * 6
    p_frame = b"\0\0\0\1\x41\x9a" + bytes(range(200))
    pkts = []
    seq = 1
    ts = 3600
    # A key frame over three packets, a P frame, then an audio frame.
    first = pack_header(ts) + sys_head + psm + pes(0xE0, idr[:1000], ts)
    pkts.append(rtp(96, seq, ts, first))
    for off in range(1000, len(idr), 1200):
        seq += 1
        pkts.append(rtp(96, seq, ts, idr[off:off + 1200], off + 1200 >= len(idr)))
    seq += 1
    ts += 3600
    pkts.append(rtp(96, seq, ts, pack_header(ts) + pes(0xE0, p_frame, ts), True))
    seq += 1
    pkts.append(rtp(96, seq, ts, pes(0xC0, b"\xd5" * 160, ts), True))
    put("rtp_ps_convert", "ps_h264", bytes([0, 0]) + pieces(*pkts))
    put("rtp_ps_convert", "ps_h264_caller_buffer", bytes([0, 1]) + pieces(*pkts))
    # The player's RTP and TS seeds, through the converters that take them.
    h264 = read("rtp_assembly", "h264")[1:]
    put("rtp_ps_convert", "rtp_h264", bytes([1, 0]) + h264)
    put("rtp_ps_convert", "rtp_g711", bytes([1, 1]) + read("rtp_assembly", "g711")[1:])
    put("rtp_ps_convert", "rtp_to_ts", bytes([4, 0]) + h264)
    ts_bytes = read("ts_demux", "ffmpeg.ts")
    put("rtp_ps_convert", "ts", bytes([2, 0]) + pieces(*[ts_bytes[i:i + 188 * 7] for i in range(0, len(ts_bytes), 188 * 7)]))
    put("rtp_ps_convert", "ts_rtp", bytes([3, 1]) + pieces(*[rtp(33, n + 1, 0, ts_bytes[i:i + 188 * 7])
                                                             for n, i in enumerate(range(0, len(ts_bytes), 188 * 7))]))


def yapi_envelope(data, code=0, string="Succeed"):
    return json.dumps({"Response": {"ResponseURL": "/YAPI/V1.0", "CreatedID": -1, "StatusCode": code,
                                    "StatusString": string, "Data": data}})


def yapi():
    dev = {"ID": 1, "OrgID": 1, "Type": 1, "SubType": 0, "Name": "nvr", "IP": "192.168.1.20", "Port": 80,
           "UserName": "admin", "PassWd": "pw", "Model": "N8", "Status": 1, "AudioResID": 0}
    put("yapi_reply", "devices", b"\0\1" + yapi_envelope({"Devices": [dev, dict(dev, ID=2)]}).encode())
    chans = [{"ID": 1, "DevID": 1, "ChlType": t, "ChlIndex": t, "Name": "c%d" % t, "Status": 1, "StreamNum": 2,
              "PtzSupport": True, "AudioResID": False, "RunMode": 1, "Duration": 5, "ResulotionSet": [1, 2],
              "ScreenSet": [4], "PointCode": "p", "AreaCode": "a"} for t in (0, 1, 2, 3, 6)]
    put("yapi_reply", "channels", b"\1\0" + yapi_envelope({"Channels": chans}).encode())
    put("yapi_reply", "orgs", b"\2\0" + yapi_envelope({"Orgs": [{"ID": 1, "Pid": 0, "Name": "root", "Note": ""}]})
        .encode())
    put("yapi_reply", "records", b"\3\0" + yapi_envelope({"Record": [{"BeginTime": 100, "EndTime": 200,
                                                                       "RecordType": 1, "FileName": "a.mp4"}]})
        .encode())
    put("yapi_reply", "alarm_logs", b"\4\0" + yapi_envelope({"TotalRealRow": 1, "AlarmLogs": [
        {"AlarmID": 1, "AlarmType": 2, "AlarmSubType": 1, "AlarmLevel": 1, "DevID": 1, "ChlID": 1, "AlarmSrc": "cam",
         "AlarmTime": 100, "AlarmCheckUser": "u", "AlarmCheckTime": 101, "AlarmCheckDesc": "d",
         "AlarmLinkType": 0}]}).encode())
    put("yapi_reply", "live_url", b"\5\0" + yapi_envelope({"Url": "rtsp://127.0.0.1/live"}).encode())
    put("yapi_reply", "record_url", b"\6\0" + yapi_envelope({"Url": "rtsp://127.0.0.1/record"}).encode())
    put("yapi_reply", "refused", b"\0\0HTTP/1.1 200 OK\r\n\r\n" + yapi_envelope(None, 11201, "11201").encode())
    put("yapi_reply", "challenge", b"\7\0" + b'WWW-Authenticate: Digest realm="vms", qop="auth", '
        b'nonce="5f2e1c", opaque="x"')


def vms_event():
    put("vms_event", "alarm", json.dumps({"AlarmInfo": {"AlarmType": 1, "AlarmSubType": 2, "TimeStamp": 1700000000,
                                                        "AlarmSeq": 7, "AlarmSrcID": 3, "AlarmSrc": "cam"},
                                          "ResInfo": [{"ResID": 3, "ResType": 1}]}))
    put("vms_event", "event", "POST /event HTTP/1.1\r\n\r\n" + json.dumps(
        {"EventInfo": {"Action": 1, "ResInfo": [{"ResType": 1, "ResID": 1}, {"ResType": 2, "ResID": 2}]}}))


def ws_discovery():
    def matches(relates, entries):
        s = ('<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
             'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
             'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">'
             '<e:Header><a:MessageID>urn:uuid:1</a:MessageID><a:RelatesTo>' + relates +
             '</a:RelatesTo><a:Action e:mustUnderstand="true">'
             'http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>'
             '</e:Header><e:Body><d:ProbeMatches>')
        for e in entries:
            s += ('<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:2</a:Address></a:EndpointReference>' + e +
                  '<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>')
        return s + '</d:ProbeMatches></e:Body></e:Envelope>'
    scopes = ('<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/HW-1 '
              'onvif://www.onvif.org/serial/SN42 onvif://www.onvif.org/macaddr/00:11:22:33:44:55 '
              'onvif://www.onvif.org/name/Front%20door onvif://www.onvif.org/version/2.1</d:Scopes>')
    put("ws_discovery", "probe_matches", matches("$ID", ["<d:XAddrs>http://192.0.2.64:80/onvif/device_service "
                                                          "http://[fe80::1]/x</d:XAddrs>" + scopes,
                                                          "<d:XAddrs>http://u:p@host.example:81/</d:XAddrs>" + scopes]))
    put("ws_discovery", "zentrov", matches("$ID", ["<d:XAddrs>http://h/</d:XAddrs>" + scopes])
        .replace("d:ProbeMatches>", "d:ZentrovProbeMatches>"))
    put("ws_discovery", "other_search", matches("urn:uuid:other", ["<d:XAddrs>http://h/</d:XAddrs>" + scopes]))


def app():
    put("app_json", "user", json.dumps({"status": 0, "info": "ok", "data": {"uid": "42", "u": "alice", "m": 13800000000,
                                                                          "e": "a@example.com"}}))
    put("app_json", "shares", json.dumps({"status": 0, "data": [
        {"n": "SN1", "n2": "door", "stu": "bob", "stm": "139", "ste": "b@example.com", "dt": "3600", "du": "admin",
         "su": "bob", "fr": 0, "qrid": "AbC_12-z", "exist": "1", "ed": 300, "sn": "SN1", "url": "http://x/",
         "tid": "7", "delay": "12", "sizeper": "1.5", "numper": "3"}, 5, None]}))
    put("app_json", "push", json.dumps({"aps": {"alert": "motion", "sound": "default"}, "sn": "SN0001",
                                        "type": 1, "time": 1700000000}))
    put("camera_event", "events", json.dumps({"Response": {"ResponseURL": "/YAPI/V1.0/Event/LocalInfo",
                                                           "StatusCode": 0, "StatusString": "Succeed", "Data": {
        "EventInfo": [{"SubType": 1, "Channel": 0, "Time": 1700000000},
                      {"SubType": "2", "Channel": "1", "Time": "1700000100"}, {"SubType": 1.5}]}}}))
    put("qr_code_text", "device", "http://example.com/app?SN0001")
    put("qr_code_text", "share", '{"type":"share","qrid":"AbC_12-z"}')
    plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
             '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0"><dict>'
             '<key>userInfo</key><data>PGRpY3Q+PC9kaWN0Pg==</data>'
             '<key>accounts</key><array><dict><key>u</key><string>alice</string><key>t</key>'
             '<date>2026-01-01T00:00:00Z</date></dict></array>'
             '<key>wifiList</key><dict><key>home</key><string>secret</string></dict>'
             '<key>AppleLanguages</key><array><string>zh-Hans</string></array>'
             '<key>count</key><integer>-7</integer><key>ratio</key><real>0.5</real><key>on</key><true/>'
             '</dict></plist>\n')
    put("app_plist", "settings", plist)
    put("app_plist", "binary", b"bplist00\xd1\x01\x02Qa\x10\x01\x08\x0b\x0d" + bytes(6) + b"\x01\x01" +
        bytes(7) + b"\x03" + bytes(7) + b"\x00" + bytes(7) + b"\x0f")


def main():
    stun()
    cloud()
    soap()
    onvif_notify()
    devsdk_cloud()
    rtp_ps()
    yapi()
    vms_event()
    ws_discovery()
    app()


if __name__ == "__main__":
    main()
