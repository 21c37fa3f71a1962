#!/bin/bash
# Debian's onvif-util, an independent ONVIF client, logs in to the simulated
# camera, lists its profiles and reads a stream URI. onvif-util finds cameras
# by WS-Discovery multicast only, so the check runs in a network namespace of
# its own (loopback only), which also keeps the fixed discovery port private.
# Usage: onvif_util_check.sh <pelora-camera-sim>   (exit 77: skipped)
set -u
sim=$1
command -v onvif-util >/dev/null || { echo "onvif-util missing"; exit 77; }
if [ "${PELORA_IN_NETNS:-}" != 1 ]; then
  unshare -n true 2>/dev/null || { echo "no network namespaces here"; exit 77; }
  PELORA_IN_NETNS=1 exec unshare -n "$0" "$@"
fi
ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo || exit 1
dir=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$dir"' EXIT
"$sim" --port 8000 --control-port 8001 --user viewer --password 'pw-2' --discovery \
  --stream-uri 'rtsp://127.0.0.1:8554/{token}' > "$dir/sim.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on" "$dir/sim.out" && break; sleep 0.1; done
grep -q "listening on" "$dir/sim.out" || { cat "$dir/sim.out"; exit 1; }
# onvif-util reads its commands from standard input and leaves on "quit".
printf 'get profiles\nget rtsp\nquit\n' | timeout 30 onvif-util -u viewer -p 'pw-2' 127.0.0.1 > "$dir/util.out" 2>&1
requests=$(printf 'requests\n' | timeout 5 socat -t 2 - TCP:127.0.0.1:8001)
fail=0
for want in "successfully connected to host" "Token 0: token_main" "Token 1: token_sub" "Token 2: token_third" \
            "rtsp://127.0.0.1:8554/token_main"; do
  grep -qF "$want" "$dir/util.out" || { echo "onvif-util output lacks: $want"; fail=1; }
done
# The profile and stream requests passed the UsernameToken digest check.
for want in "op=Probe" "op=GetProfiles" "op=GetStreamUri token=token_main"; do
  grep -qF "$want" <<<"$requests" || { echo "camera saw no: $want"; fail=1; }
done
grep -q "refused=digest" <<<"$requests" && { echo "a digest was refused"; fail=1; }
[ $fail = 0 ] || { echo "--- onvif-util"; cat "$dir/util.out"; echo "--- requests"; echo "$requests"; }
exit $fail
