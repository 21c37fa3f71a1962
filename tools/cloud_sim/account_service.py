"""The cloud account service and the store's version lookup, for
pelora-cloud-sim. Written from the service's wire format alone.

Commands: POST /v2/s (and POST /v2/nettest) with a JSON object whose "t"
names the command; an account travels as "u" and "p" (the MD5 digest of the
password) where the command needs one. Queries: GET /v2/m, /v2/p,
/v2/netdelay, /v2/nettest, each optionally followed by "/" and one
percent-encoded segment, with the account in a Basic authorization header.
Replies: {"result": code, "description": text, "data": ...}.

Accounts are found by phone, e-mail or user name. One instance serves one
service area's host; a test that needs both areas runs two.

Result codes: 0 success, 10/12 phone/e-mail already registered, 11/13/15
phone/e-mail/user name not registered (by the form of the name given:
digits, an "@", anything else), 14 user name taken, 16 user name and
password do not match, 17 sending the code failed (a fault only), 18 code
expired (after 60 s), 19 code does not match, 22 device
bound to another account, 23 device not registered, 24 share to oneself,
26 wrong share password, 27 share expired, 28 no such QR code, 5 malformed
request, 10 also for an unknown command.

The device SDK's lookup of a cloud device: GET /m/NAME (NAME the device's
cloud name, percent-encoded) with the account in a Basic authorization
header answers the device's record bare, without the envelope.

Test control (JSON):
  POST /sim/cloud/config   merges {"accounts": [{"u","p","m","e"}],
                           "devices": {SN: {17-key record}}, "faults": [...],
                           "store": {"id", "version", "trackViewUrl",
                           "releaseNotes"}, "code": "123456",
                           "bindings": {SN: {"u": ACCOUNT, "n2": NAME}},
                           "advance": SECONDS (moves the service's clock),
                           "netdelay": {SN: "12.34"},
                           "qrids": ["AB12CD34", ...] (share QR ids to issue next),
                           "netresult": {"sizeper": "5000", "numper": "98",
                                         "after": N},
                           "pushes": {MI: SOCKET} (where the push service
                           reaches the phone of push id MI: the local socket
                           its app listens on, as `pelora-push --socket`)}
                           (a net test's result answers without figures to its
                           first N queries; a figure left out stays out)
  GET  /sim/cloud/outbox   the codes sent, oldest first: {"to", "code", "at"}
  POST /sim/cloud/alarm    {"sn": SN}: alarm from SN; a remote notification
                           {"aps": {"alert", "badge": 1, "sound"}, "sn": SN}
                           goes to every push id whose AlarmSet flag for SN
                           is on ("af" "true"), and to nobody else; answers
                           {"sent": [MI...], "unreachable": [MI...]}
  GET  /sim/cloud/pushed   the notifications sent, oldest first: {"mi", "sn",
                           "reply"} (the phone's answer)
  GET  /sim/cloud/state    accounts, bindings, shares, QR codes, mobile infos,
                           alarm switches, net tests, codes
  GET  /sim/cloud/requests every request: method, path, content type,
                           Basic user and password as decoded, body (parsed)
A fault {"match": "Register" | "GET /v2/m" | "*", "result": N | "http": S |
"body": TEXT | "silence": true, "times": K} answers matching requests that
way (K times, all when absent): a result code in a valid envelope (with the
fault's "description" and "data" when given), an HTTP status, a body that is
not JSON, or no answer at all.
"""

import base64
import hashlib
import socket
import itertools
import json
import random
import string
import threading
import time
import urllib.parse

OK = 0
BAD_REQUEST = 5
PHONE_TAKEN, PHONE_UNKNOWN, MAIL_TAKEN, MAIL_UNKNOWN = 10, 11, 12, 13
USER_TAKEN, USER_UNKNOWN, BAD_PASSWORD = 14, 15, 16
CODE_EXPIRED, CODE_MISMATCH = 18, 19
DEVICE_TAKEN, DEVICE_UNKNOWN = 22, 23
SHARE_SELF, SHARE_BAD_PASSWORD, SHARE_EXPIRED, QR_UNKNOWN = 24, 26, 27, 28
UNKNOWN_COMMAND = 10

CODE_SECONDS = 60
QRID_ALPHABET = string.ascii_uppercase + string.digits
QRID_LENGTH = 8
QRID_RANDOM = random.SystemRandom()
DEVICE_KEYS = ["sn", "n", "n2", "t", "ip", "dp", "li", "pl", "lp", "np", "si",
               "sf", "dt", "du", "sip", "dip", "ek"]


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def with_account(fn):
    """A command that needs the account its "u" and "p" name."""
    def command(self, r):
        account, code = self.authed(r.get("u"), r.get("p"))
        if account is None:
            return envelope(code, "login failed")
        return fn(self, account, r)
    return command


class AccountService:
    def __init__(self):
        self.lock = threading.Lock()
        self.ids = itertools.count(1001)
        self.accounts = []        # {"uid","u","m","e","p"}
        self.devices = {}         # sn -> record template (the 17 keys)
        self.bindings = {}        # sn -> {"uid", "n", "n2"}
        self.shares = []          # {"sn","owner","dest","until","du","sd","n2"}
        self.qrcodes = {}         # qrid -> {"sn","owner","du","until","cp"}
        self.codes = {}           # phone or e-mail -> {"c","until","ok"}
        self.mobiles = {}         # mi -> the MobileInfo body
        self.alarms = {}          # "mi/sn" -> "true"/"false"
        self.push_sockets = {}    # mi -> the local socket of that phone's app
        self.pushed = []          # {"mi", "sn", "reply"}
        self.nettests = {}        # tid -> {"sn","size","num","duration"}
        self.faults = []
        self.next_qrids = []      # share QR ids to hand out next
        self.netdelay = {}
        self.netresult = {"sizeper": "100", "numper": "98"}
        self.store = {}
        self.fixed_code = None
        self.requests = []
        self.outbox = []          # {"to", "code", "at"}
        self.offset = 0.0         # seconds the test moved the clock on
        self.silenced = threading.Event()

    def now(self):
        return time.time() + self.offset

    # ---- test control ------------------------------------------------------
    def configure(self, cfg):
        with self.lock:
            for a in cfg.get("accounts", []):
                self.accounts.append({"uid": str(next(self.ids)), "u": a.get("u", ""),
                                      "m": a.get("m", ""), "e": a.get("e", ""),
                                      "p": a.get("p", "")})
            self.devices.update(cfg.get("devices", {}))
            self.faults.extend(dict(f) for f in cfg.get("faults", []))
            if "store" in cfg:
                self.store = dict(cfg["store"])
            if "code" in cfg:
                self.fixed_code = cfg["code"]
            self.offset += float(cfg.get("advance", 0))
            for sn, b in cfg.get("bindings", {}).items():
                owner = self.find(b.get("u"))
                if owner is None:
                    raise ValueError("binding to an unknown account")
                self.bindings[sn] = {"uid": owner["uid"], "n": self.devices.get(sn, {}).get("n") or "wq-" + sn,
                                     "n2": b.get("n2", "")}
            self.netdelay.update(cfg.get("netdelay", {}))
            self.next_qrids.extend(cfg.get("qrids", []))
            if "netresult" in cfg:
                self.netresult = dict(cfg["netresult"])
            self.push_sockets.update(cfg.get("pushes", {}))

    def state(self):
        with self.lock:
            return {"accounts": self.accounts, "bindings": self.bindings,
                    "shares": self.shares, "qrcodes": self.qrcodes,
                    "codes": self.codes, "mobiles": self.mobiles,
                    "alarms": self.alarms, "nettests": self.nettests}

    def fault_for(self, key):
        with self.lock:
            for f in self.faults:
                if f.get("match") in (key, "*") and f.get("times", 1) != 0:
                    if "times" in f:
                        f["times"] -= 1
                    return f
        return None

    # ---- accounts ------------------------------------------------------------
    def find(self, name):
        if not name:
            return None
        for a in self.accounts:
            if name in (a["u"], a["m"], a["e"]):
                return a
        return None

    @staticmethod
    def unknown_code(name):
        if name and name.isdigit():
            return PHONE_UNKNOWN
        if name and "@" in name:
            return MAIL_UNKNOWN
        return USER_UNKNOWN

    def authed(self, u, p):
        a = self.find(u)
        if a is None:
            return None, self.unknown_code(u)
        if not p or a["p"] != p:
            return None, BAD_PASSWORD
        return a, OK

    @staticmethod
    def public(a):
        return {"uid": a["uid"], "u": a["u"], "m": a["m"], "e": a["e"]}

    # ---- one request ---------------------------------------------------------
    def handle(self, method, path, headers, body):
        """Returns (http status, content type, bytes) or None for silence."""
        split = urllib.parse.urlsplit(path)
        parts = split.path.strip("/").split("/")
        root = "/".join(parts[:2])
        segment = urllib.parse.unquote("/".join(parts[2:])) if len(parts) > 2 else ""
        user, password = basic_credentials(headers.get("Authorization"))
        parsed = None
        if method == "POST":
            try:
                parsed = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                parsed = None
        with self.lock:
            self.requests.append({"method": method, "path": split.path, "segment": segment,
                                  "content_type": headers.get("Content-Type", ""),
                                  "authorization": headers.get("Authorization"),
                                  "basic_user": user, "basic_password": password,
                                  "body": parsed if parsed is not None else body.decode("utf-8", "replace")})
        if root in ("lookup", "cn/lookup") or split.path in ("/lookup", "/cn/lookup"):
            return self.lookup(split)
        if method == "GET" and parts[0] == "m" and len(parts) > 1:
            return self.sdk_lookup(user, password, urllib.parse.unquote("/".join(parts[1:])))
        key = (parsed.get("t") if isinstance(parsed, dict) else None) if method == "POST" \
            else "GET /" + root
        fault = self.fault_for(key)
        if fault is not None:
            if fault.get("silence"):
                self.silenced.wait(600)
                return None
            if "http" in fault:
                return fault["http"], "application/json", b'{"result":0}'
            if "body" in fault:
                return 200, "text/html", fault["body"].encode("utf-8")
            return envelope(fault.get("result", 0), fault.get("description", "error"), fault.get("data"))
        with self.lock:
            if method == "POST" and root in ("v2/s", "v2/nettest"):
                if not isinstance(parsed, dict) or not isinstance(parsed.get("t"), str):
                    return envelope(BAD_REQUEST, "body is not a command")
                if root == "v2/nettest":
                    return self.nettest_start(parsed)
                fn = COMMANDS.get(parsed["t"])
                if fn is None:
                    return envelope(UNKNOWN_COMMAND, "unknown command")
                return fn(self, parsed)
            if method == "GET" and root in QUERIES:
                account, code = self.authed(user, password)
                if account is None:
                    return envelope(code, "unauthorised")
                return QUERIES[root](self, account, segment)
        return 404, "text/plain", b"no such service\n"

    # ---- commands --------------------------------------------------------------
    def register(self, r):
        if r.get("cf") == "true":
            return self.sign_up(r)
        if r.get("cf") != "false":
            return envelope(BAD_REQUEST, "cf")
        return self.account_change(r)

    @with_account
    def account_change(self, account, r):
        if "np" in r:
            account["p"] = r["np"]
            return envelope(OK, "ok")
        if "nu" in r:
            taken = self.find(r["nu"])
            if r["nu"] and taken is not None and taken is not account:
                return envelope(USER_TAKEN, "user name taken")
            for k, v in (("m", r.get("m", "")), ("e", r.get("e", ""))):
                other = self.find(v)
                if v and other is not None and other is not account:
                    return envelope(PHONE_TAKEN if k == "m" else MAIL_TAKEN, "taken")
            # An empty value leaves that part of the profile as it is.
            account.update({"m": r.get("m") or account["m"], "e": r.get("e") or account["e"],
                            "u": r["nu"] or account["u"]})
            return envelope(OK, "ok", self.public(account))
        if "sn" in r:
            return self.device_command(account, r)
        return envelope(OK, "ok", self.public(account))

    def sign_up(self, r):
        m, e = r.get("m", ""), r.get("e", "")
        if not (m or e) or not r.get("p"):
            return envelope(BAD_REQUEST, "phone or e-mail and password needed")
        if m and self.find(m):
            return envelope(PHONE_TAKEN, "phone registered")
        if e and self.find(e):
            return envelope(MAIL_TAKEN, "e-mail registered")
        a = {"uid": str(next(self.ids)), "u": m or e, "m": m, "e": e, "p": r["p"]}
        self.accounts.append(a)
        return envelope(OK, "ok", {"uid": a["uid"], "u": a["u"]})

    def device_command(self, account, r):
        sn = r["sn"]
        bound = self.bindings.get(sn)
        if "n" in r and r["n"] == "":
            if bound is None or bound["uid"] != account["uid"]:
                return envelope(DEVICE_UNKNOWN, "not bound here")
            del self.bindings[sn]
            self.shares = [s for s in self.shares if s["sn"] != sn]
            return envelope(OK, "ok")
        if "n" in r:
            if bound is None or bound["uid"] != account["uid"] or bound["n"] != r["n"]:
                return envelope(DEVICE_UNKNOWN, "not bound here")
            bound["n2"] = r.get("n2", "").strip()
        else:
            if sn not in self.devices:
                return envelope(DEVICE_UNKNOWN, "device not registered")
            if bound is not None and bound["uid"] != account["uid"]:
                return envelope(DEVICE_TAKEN, "bound to another account")
            bound = {"uid": account["uid"], "n": self.devices[sn].get("n") or "wq-" + sn,
                     "n2": r.get("n2", "").strip()}
            self.bindings[sn] = bound
        return envelope(OK, "ok", {"sn": sn, "n": bound["n"], "n2": bound["n2"],
                                   "dt": self.devices.get(sn, {}).get("t", "")})

    def vertify(self, r):
        target = r.get("m") or r.get("e") or ""
        if not target:
            return envelope(BAD_REQUEST, "phone or e-mail needed")
        is_phone = bool(r.get("m"))
        if r.get("c", "") == "":
            known = self.find(target) is not None
            if r.get("cf") == "true" and known:
                return envelope(PHONE_TAKEN if is_phone else MAIL_TAKEN, "registered")
            if r.get("cf") == "false" and not known:
                return envelope(PHONE_UNKNOWN if is_phone else MAIL_UNKNOWN, "not registered")
            code = self.fixed_code or "%06d" % (int(time.time() * 1000) % 1000000)
            self.codes[target] = {"c": code, "until": self.now() + CODE_SECONDS, "ok": False}
            self.outbox.append({"to": target, "code": code, "at": self.now()})
            return envelope(OK, "sent", {"ed": CODE_SECONDS})
        entry = self.codes.get(target)
        if entry is None or entry["c"] != r["c"]:
            return envelope(CODE_MISMATCH, "code does not match")
        if entry["until"] < self.now():
            return envelope(CODE_EXPIRED, "code expired")
        entry["ok"] = True
        return envelope(OK, "ok")

    def reset(self, r):
        target = r.get("m") or r.get("e") or ""
        a = self.find(target)
        if a is None:
            return envelope(PHONE_UNKNOWN if r.get("m") else MAIL_UNKNOWN, "not registered")
        if not r.get("p"):
            return envelope(BAD_REQUEST, "password needed")
        a["p"] = r["p"]
        return envelope(OK, "ok", self.public(a))

    def owned(self, account, name):
        for sn, b in self.bindings.items():
            if b["uid"] == account["uid"] and b["n"] == name:
                return sn
        return None

    @with_account
    def share_set(self, account, r):
        sn = self.owned(account, r.get("n"))
        if sn is None:
            return envelope(DEVICE_UNKNOWN, "not your device")
        try:
            seconds = int(r.get("sdt", ""))
        except ValueError:
            return envelope(BAD_REQUEST, "sdt is not a decimal text")
        results = []
        for dest in [d for d in r.get("st", "").split(";") if d]:
            other = self.find(dest)
            if other is None:
                results.append({"su": dest, "fr": USER_UNKNOWN})
            elif other is account:
                results.append({"su": dest, "fr": SHARE_SELF})
            else:
                self.shares.append({"sn": sn, "owner": account["uid"], "dest": other["uid"],
                                    "until": self.now() + seconds, "du": r.get("du", ""),
                                    "sd": r.get("sd", ""), "n2": ""})
                results.append({"su": dest, "fr": OK})
        good = [x for x in results if x["fr"] == OK]
        failed = [x for x in results if x["fr"] != OK]
        if not good:
            return envelope(results[0]["fr"] if results else BAD_REQUEST, "no share made", failed)
        # "POk" lists only the recipients that failed, each with its reason.
        return envelope(OK, "POk", failed) if failed else envelope(OK, "Ok")

    @with_account
    def share_cancel(self, account, r):
        if r.get("of") == "true":
            sn = self.owned(account, r.get("n"))
            if sn is None:
                return envelope(DEVICE_UNKNOWN, "not your device")
            dests = {a["uid"] for a in map(self.find, r.get("st", "").split(";")) if a}
            self.shares = [s for s in self.shares if not (s["sn"] == sn and s["dest"] in dests)]
        else:
            self.shares = [s for s in self.shares
                           if not (s["dest"] == account["uid"] and self.bindings.get(s["sn"], {}).get("n") == r.get("n"))]
        return envelope(OK, "ok")

    @with_account
    def share_modify(self, account, r):
        for s in self.shares:
            if s["dest"] == account["uid"] and self.bindings.get(s["sn"], {}).get("n") == r.get("on"):
                s["n2"] = r.get("nn2", "")
                return envelope(OK, "ok")
        return envelope(DEVICE_UNKNOWN, "no such share")

    def mobile_info(self, r):
        if not r.get("mi"):
            return envelope(BAD_REQUEST, "mi needed")
        self.mobiles[r["mi"]] = {k: v for k, v in r.items() if k != "p"}
        return envelope(OK, "ok")

    @with_account
    def alarm_set(self, account, r):
        sn = r.get("sn")
        bound = self.bindings.get(sn)
        if not (bound and bound["uid"] == account["uid"]) and not self.shared_to(account, sn):
            return envelope(DEVICE_UNKNOWN, "no such device")
        if r.get("af") not in ("true", "false"):
            return envelope(BAD_REQUEST, "af is true or false")
        self.alarms["%s/%s" % (r.get("mi", ""), sn)] = r["af"]
        return envelope(OK, "ok")

    # ---- pushes -----------------------------------------------------------------
    def alarm_from(self, sn):
        """Pushes SN's alarm to every push id whose flag for SN is on."""
        with self.lock:
            targets = []
            for key, flag in self.alarms.items():
                mi, _, device = key.rpartition("/")
                if device == sn and flag == "true" and mi:
                    targets.append((mi, self.push_sockets.get(mi)))
        payload = {"aps": {"alert": "alarm from " + sn, "badge": 1, "sound": "default"}, "sn": sn}
        sent, unreachable = [], []
        for mi, path in targets:
            reply = push_to(path, payload) if path else None
            (sent if reply is not None else unreachable).append(mi)
            with self.lock:
                self.pushed.append({"mi": mi, "sn": sn, "reply": reply})
        return {"sent": sent, "unreachable": unreachable}

    @with_account
    def create_qr(self, account, r):
        sn = self.owned(account, r.get("n"))
        if sn is None:
            return envelope(DEVICE_UNKNOWN, "not your device")
        try:
            seconds = int(r.get("sdt", "0"))
        except ValueError:
            return envelope(BAD_REQUEST, "sdt is not a decimal text")
        # One code per device: without "cover" an existing one is answered
        # as it is; "cover" replaces it by a code of a new id.
        for qrid, q in self.qrcodes.items():
            if q["sn"] == sn and r.get("cover") not in ("true", "1"):
                return envelope(OK, "exists", {"exist": "true", "qrid": qrid})
        self.qrcodes = {k: q for k, q in self.qrcodes.items() if q["sn"] != sn}
        qrid = self.new_qrid()
        self.qrcodes[qrid] = {"sn": sn, "owner": account["uid"], "du": r.get("du", ""),
                              "until": self.now() + seconds, "cp": r.get("cp", "")}
        return envelope(OK, "ok", {"exist": "false", "qrid": qrid})

    def new_qrid(self):
        """8 characters of A-Z and 0-9: the next one a test queued, else random."""
        while self.next_qrids:
            qrid = self.next_qrids.pop(0)
            if qrid not in self.qrcodes:
                return qrid
        while True:
            qrid = "".join(QRID_RANDOM.choice(QRID_ALPHABET) for _ in range(QRID_LENGTH))
            if qrid not in self.qrcodes:
                return qrid

    @with_account
    def scan_qr(self, account, r):
        q = self.qrcodes.get(r.get("qrid"))
        if q is None:
            return envelope(QR_UNKNOWN, "no such QR code")
        if q["cp"] != r.get("cp"):
            return envelope(SHARE_BAD_PASSWORD, "wrong share password")
        if q["until"] < self.now():
            return envelope(SHARE_EXPIRED, "expired")
        if q["owner"] == account["uid"]:
            return envelope(SHARE_SELF, "own device")
        self.shares.append({"sn": q["sn"], "owner": q["owner"], "dest": account["uid"],
                            "until": q["until"], "du": q["du"], "sd": "", "n2": ""})
        return envelope(OK, "ok")

    @with_account
    def delete_qr(self, account, r):
        out = []
        for qrid in [q for q in r.get("qrid", "").split(";") if q]:
            q = self.qrcodes.get(qrid)
            if q is None or q["owner"] != account["uid"]:
                out.append({"qrid": qrid, "fr": QR_UNKNOWN})
            else:
                del self.qrcodes[qrid]
                out.append({"qrid": qrid, "fr": OK})
        return envelope(OK, "ok", out)

    def nettest_start(self, r):
        if r.get("t") != "nettest":
            return envelope(UNKNOWN_COMMAND, "unknown command")
        return self.nettest_for(r)

    @with_account
    def nettest_for(self, account, r):
        if not all(isinstance(r.get(k), int) for k in ("size", "num", "duration")):
            return envelope(BAD_REQUEST, "size, num and duration are numbers")
        sn = r.get("sn")
        if sn not in self.bindings and not self.shared_to(account, sn):
            return envelope(DEVICE_UNKNOWN, "no such device")
        tid = "t%d" % next(self.ids)
        self.nettests[tid] = {"sn": sn, "tt": r.get("tt"), "size": r["size"], "num": r["num"],
                              "duration": r["duration"]}
        return envelope(OK, "ok", {"sn": sn, "url": "udp://nettest.invalid/" + tid, "tid": tid})

    def shared_to(self, account, sn):
        return any(s["sn"] == sn and s["dest"] == account["uid"] for s in self.shares)

    # ---- queries ---------------------------------------------------------------
    def device_record(self, sn, binding, share=None):
        rec = {k: "" for k in DEVICE_KEYS}
        rec.update({k: v for k, v in self.devices.get(sn, {}).items() if k in DEVICE_KEYS})
        rec.update({"sn": sn, "n": binding["n"], "n2": binding["n2"], "sf": "false"})
        if share is not None:
            rec.update({"sf": "true", "dt": str(max(0, int(share["until"] - self.now()))),
                        "du": share["du"] or rec["du"], "n2": share["n2"] or binding["n2"]})
        return rec

    def query_devices(self, account, name):
        recs = [self.device_record(sn, b) for sn, b in self.bindings.items() if b["uid"] == account["uid"]]
        recs += [self.device_record(s["sn"], self.bindings[s["sn"]], s) for s in self.shares
                 if s["dest"] == account["uid"] and s["sn"] in self.bindings]
        if name:
            for rec in recs:
                if rec["n"] == name:
                    return envelope(OK, "ok", rec)
            return envelope(DEVICE_UNKNOWN, "no such device")
        return envelope(OK, "ok", recs)

    def query_shares(self, account, name):
        out = []
        for s in self.shares:
            b = self.bindings.get(s["sn"])
            if s["owner"] != account["uid"] or b is None or (name and b["n"] != name):
                continue
            dest = next((a for a in self.accounts if a["uid"] == s["dest"]), None) or {}
            out.append({"n": b["n"], "n2": b["n2"], "stu": dest.get("u", ""), "stm": dest.get("m", ""),
                        "ste": dest.get("e", ""), "dt": str(max(0, int(s["until"] - self.now()))),
                        "du": s["du"], "sd": s["sd"]})
        return envelope(OK, "ok", out)

    def query_delay(self, account, sn):
        if sn not in self.bindings:
            return envelope(DEVICE_UNKNOWN, "no such device")
        return envelope(OK, "ok", {"delay": self.netdelay.get(sn, "35")})

    def query_nettest(self, account, tid):
        test = self.nettests.get(tid)
        if test is None:
            return envelope(BAD_REQUEST, "no such test")
        test["asked"] = test.get("asked", 0) + 1
        if test["asked"] <= self.netresult.get("after", 0):
            return envelope(OK, "ok", {})
        return envelope(OK, "ok", {k: self.netresult[k] for k in ("sizeper", "numper") if k in self.netresult})

    def sdk_lookup(self, user, password, name):
        """The device SDK's form: the record itself, all of its template's keys."""
        with self.lock:
            account, code = self.authed(user, password)
            if account is None:
                return 401, "application/json", json.dumps({"result": code}).encode()
            for sn, b in self.bindings.items():
                shared = self.shared_to(account, sn)
                if b["n"] == name and (b["uid"] == account["uid"] or shared):
                    rec = dict(self.devices.get(sn, {}))
                    rec.update({"sn": sn, "n": b["n"]})
                    return 200, "application/json", json.dumps(rec).encode()
        return 404, "application/json", b'{"result":23}'

    # ---- the store's lookup ----------------------------------------------------------
    def lookup(self, split):
        ident = urllib.parse.parse_qs(split.query).get("id", [""])[0]
        store = self.store
        if not store or ident != store.get("id"):
            return 200, "text/javascript", b'{"resultCount":0,"results":[]}'
        zh = split.path.startswith("/cn/")
        result = {"version": store.get("version", ""), "trackViewUrl": store.get("trackViewUrl", ""),
                  "releaseNotes": store.get("releaseNotes_cn" if zh else "releaseNotes",
                                            store.get("releaseNotes", ""))}
        return 200, "text/javascript", json.dumps({"resultCount": 1, "results": [result]}).encode()


COMMANDS = {
    "Register": AccountService.register,
    "Vertify": AccountService.vertify,
    "Reset": AccountService.reset,
    "ShareSet": AccountService.share_set,
    "ShareCancel": AccountService.share_cancel,
    "ShareModify": AccountService.share_modify,
    "MobileInfo": AccountService.mobile_info,
    "AlarmSet": AccountService.alarm_set,
    "CreateQRCode": AccountService.create_qr,
    "ShareSetAPP": AccountService.scan_qr,
    "DeleteQRCode": AccountService.delete_qr,
}

QUERIES = {
    "v2/m": AccountService.query_devices,
    "v2/p": AccountService.query_shares,
    "v2/netdelay": AccountService.query_delay,
    "v2/nettest": AccountService.query_nettest,
}


def push_to(path, payload):
    """Hands `payload` to the app listening on the local socket `path`; its
    answer line, or None when nobody listens there."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(path)
            s.sendall(json.dumps(payload, separators=(",", ":")).encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(256)
                if not chunk:
                    break
                reply += chunk
            return reply.decode("utf-8", "replace").strip()
    except OSError:
        return None


def envelope(result, description, data=None):
    out = {"result": result, "description": description}
    if data is not None:
        out["data"] = data
    return 200, "application/json", json.dumps(out, separators=(",", ":"), ensure_ascii=False).encode()


def basic_credentials(header):
    """(user, password) of a Basic header, (None, None) without one."""
    if not header or not header.startswith("Basic "):
        return None, None
    try:
        text = base64.b64decode(header[6:], validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None, None
    user, _, password = text.partition(":")
    return user, password


SERVICE = AccountService()


def route(service, handler, body):
    """The ROUTES entry of every account service path."""
    return SERVICE.handle(handler.command, handler.path, handler.headers, body)


def segment_route(service, handler, body, rest):
    """The PREFIX_ROUTES entry of a query with a segment (read from the path again)."""
    return route(service, handler, body)


def control_config(service, handler, body):
    try:
        SERVICE.configure(json.loads(body.decode("utf-8")))
    except (UnicodeDecodeError, ValueError, AttributeError, TypeError) as e:
        return 400, "text/plain", ("bad config: %s\n" % e).encode()
    return 200, "application/json", b'{"ok":true}'


def control_state(service, handler, body):
    return 200, "application/json", json.dumps(SERVICE.state(), ensure_ascii=False).encode()


def control_outbox(service, handler, body):
    with SERVICE.lock:
        return 200, "application/json", json.dumps(SERVICE.outbox, ensure_ascii=False).encode()


def control_alarm(service, handler, body):
    try:
        sn = json.loads(body.decode("utf-8"))["sn"]
    except (UnicodeDecodeError, ValueError, KeyError, TypeError):
        return 400, "text/plain", b"bad alarm: {\"sn\": SN} expected\n"
    if not isinstance(sn, str) or not sn:
        return 400, "text/plain", b"bad alarm: sn must be a text\n"
    return 200, "application/json", json.dumps(SERVICE.alarm_from(sn)).encode()


def control_pushed(service, handler, body):
    with SERVICE.lock:
        return 200, "application/json", json.dumps(SERVICE.pushed, ensure_ascii=False).encode()


def control_requests(service, handler, body):
    with SERVICE.lock:
        return 200, "application/json", json.dumps(SERVICE.requests, ensure_ascii=False).encode()


def add_routes(routes, prefix_routes):
    for path in ("/v2/s", "/v2/nettest"):
        routes[("POST", path)] = route
    for root in QUERIES:
        routes[("GET", "/" + root)] = route
        prefix_routes[("GET", "/" + root + "/")] = segment_route
    for path in ("/lookup", "/cn/lookup"):
        routes[("GET", path)] = route
    routes[("POST", "/sim/cloud/config")] = control_config
    routes[("GET", "/sim/cloud/state")] = control_state
    routes[("GET", "/sim/cloud/requests")] = control_requests
    routes[("GET", "/sim/cloud/outbox")] = control_outbox
    routes[("POST", "/sim/cloud/alarm")] = control_alarm
    routes[("GET", "/sim/cloud/pushed")] = control_pushed
    prefix_routes[("GET", "/m/")] = segment_route
