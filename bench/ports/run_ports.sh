#!/usr/bin/env bash
# The port scan benchmark in the lab (run as root, the lab up; see bench_ports.cpp):
#   1. 1-65535 on 127.0.0.1 inside the target namespace, three ports listening there,
#      against nmap -sT -Pn -n -T4, alternating rounds;
#   2. 1-1024 from the client namespace on an address of the drop host that drops every TCP
#      packet (added here with its own nft table, removed on exit), checked against the bound.
#
#   bench/ports/run_ports.sh BUILD_DIR [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?build folder}")
rounds=${2:-3}
bench=$build/bench/ports/bench_ports
lab=$here/../../tests/lab
. "$lab/lab.env"
drop_ip=10.201.2.77   # on the drop host's link, used by nothing else
drop_ns=$QM_LAB_DROP_NS
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QUILLOMAT_REGISTRY=$(mktemp -d)/registry.sqlite

listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
  ip netns exec "$drop_ns" nft delete table inet qmports 2>/dev/null || true
  ip -n "$drop_ns" addr del "$drop_ip/24" dev d-r1 2>/dev/null || true
  rm -rf "$(dirname "$QUILLOMAT_REGISTRY")"
}
trap cleanup EXIT

echo "== 1-65535 on 127.0.0.1 in $QM_LAB_TARGET_NS, against nmap -T4"
# Each connection is accepted and closed: left in the queue, they would fill it after a few
# rounds, and the ports would stop answering (filtered) for ours and nmap's scans alike.
ip netns exec "$QM_LAB_TARGET_NS" timeout 3600 python3 -c '
import selectors, socket
sel = selectors.DefaultSelector()
for port in (22, 8080, 40000):
    s = socket.socket(); s.bind(("127.0.0.1", port)); s.listen(64); sel.register(s, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        c, _ = key.fileobj.accept(); c.close()' &
listener=$!
sleep 0.5
"$lab/lab-exec" "$QM_LAB_TARGET_NS" "$bench" --rounds "$rounds"

echo "== 1-1024 on $drop_ip (drops everything), time-out 1000 ms"
ip -n "$drop_ns" addr add "$drop_ip/24" dev d-r1
ip netns exec "$drop_ns" nft -f - <<NFT
table inet qmports {
  chain input {
    type filter hook input priority filter - 1; policy accept;
    ip daddr $drop_ip meta l4proto tcp drop
  }
}
NFT
"$lab/lab-exec" "$QM_LAB_CLIENT_NS" "$bench" --host "$drop_ip" --ports 1-1024 --timeout 1000 --rounds 2 --no-nmap --bound
