#!/usr/bin/python3
"""RTSP test peer: GStreamer's RTSP server with H.264 video and G.711 u-law
audio, Digest (or Basic) authentication and a short session time-out.

Prints "READY <port>" once listening, then one line per event the tests look
at: "REQ <METHOD> <uri>" for every request the server handles, "SESSION-REMOVED"
when a session expires or is torn down. Runs until killed.
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def say(text):
    print(text, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", default="/live")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--auth", choices=["digest", "basic", "none"], default="digest")
    ap.add_argument("--timeout", type=int, default=60, help="session time-out in seconds")
    ap.add_argument("--shared", action="store_true")
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--video-only", action="store_true", help="one H.264 stream, no audio")
    ap.add_argument("--h265", action="store_true", help="the video as H.265 instead of H.264")
    ap.add_argument("--playback", action="store_true",
                    help="a recording: sources that seek to the PLAY request's range")
    args = ap.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    # A recording's sources can seek to the moment a PLAY asks for.
    live = "false" if args.playback else "true"
    launch = (
        f"( videotestsrc is-live={live} pattern=ball "
        f"! video/x-raw,width={args.width},height={args.height},framerate={args.fps}/1 "
    )
    bitrate = 300 if args.width <= 320 else 2000
    if args.h265:
        # Payload type 108 marks H.265 for the receivers here, as the devices send it.
        launch += (
            "! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d "
            "! video/x-h265,profile=main ! rtph265pay name=pay0 pt=108 config-interval=1 " % (args.fps, bitrate)
        )
    else:
        launch += (
            "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d "
            "! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 config-interval=1 " % (args.fps, bitrate)
        )
    if not args.video_only:
        launch += (
            f"audiotestsrc is-live={live} wave=sine ! audio/x-raw,rate=8000,channels=1 "
            "! mulawenc ! rtppcmupay name=pay1 pt=0 "
        )
    launch += ")"
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(args.shared)

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "digest":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            basic = GstRtspServer.RTSPAuth.make_basic(args.user, args.password)
            auth.add_basic(basic, token)
        server.set_auth(auth)
        factory.add_role_from_structure(
            Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
            )[0]
        )

    server.get_mount_points().add_factory(args.path, factory)

    pool = server.get_session_pool()
    pool.connect("session-removed", lambda p, s: say("SESSION-REMOVED"))

    def on_request(name):
        def handler(client, ctx):
            uri = ctx.uri.get_request_uri() if ctx.uri else ""
            say(f"REQ {name} {uri}")
        return handler

    def on_new_session(client, session):
        session.set_timeout(args.timeout)
        say("NEW-SESSION")

    def on_client(srv, client):
        client.connect("new-session", on_new_session)
        for sig, name in (
            ("options-request", "OPTIONS"),
            ("describe-request", "DESCRIBE"),
            ("setup-request", "SETUP"),
            ("play-request", "PLAY"),
            ("pause-request", "PAUSE"),
            ("teardown-request", "TEARDOWN"),
        ):
            client.connect(sig, on_request(name))
        client.connect("closed", lambda c: say("CLIENT-CLOSED"))

    server.connect("client-connected", on_client)

    # Expired sessions are only removed by a pool clean-up; run it often.
    GLib.timeout_add(250, lambda: (pool.cleanup(), True)[1])

    if server.attach(None) == 0:
        say("ATTACH-FAILED")
        return 1
    say(f"READY {args.port}")
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
