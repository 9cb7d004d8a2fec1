#!/usr/bin/env bash
# Drives the installed window as a user would, with clicks and keys (xdotool), inside the X
# session of tests/app/x_session.sh, and reads back what it did from its own export of the log
# and from its caption: nothing of the program's code is linked or loaded here.
#
#   drive_window.sh PREFIX OUT TARGET TARGET_IP
#
# Run by installed_e2e.sh as the ordinary user. Checks, in order: the window pings TARGET
# (a lab host) five times; File > Export writes the log, and a second export given a bare file
# name lands in the first one's folder, which only the store can have kept; the web pane loads a
# page served on loopback; the variable naming another engine plugin was ignored; Exit ends it.
set -euo pipefail
prefix=$1 out=$2 target=$3 target_ip=$4

# Client coordinates in the maximized window on x_session.sh's 1280x800 screen: the
# Address/Query field, the "Web Browser" tab and the URL field of the web pane.
host_field=(177 90)
web_tab=(411 744)
url_field=(700 175)
page_title="Quillomat install check"

pids=() # still running, ours to end
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "drive_window: $*" >&2
  command -v import >/dev/null && import -window root "$out/failure.png" 2>/dev/null \
    && echo "drive_window: the screen as it was: $out/failure.png" >&2
  echo "--- the program's output" >&2
  tail -n 40 "$out/window.log" >&2 || true
  local last
  last=$(ls -t "$out"/exports/*.txt 2>/dev/null | head -n 1 || true)
  [ -n "$last" ] && { echo "--- its last export, $last" >&2; cat "$last" >&2; }
  exit 1
}

# waits up to $1 tenths of a second for the command after it to succeed
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

act() { xdotool "$@"; sleep 0.3; }

# A page on loopback, served by a server that tells its port through a file.
mkdir -p "$out/page" "$out/exports"
printf '<!DOCTYPE html><html><head><title>%s</title></head><body><p>Served on loopback.</p></body></html>\n' \
  "$page_title" >"$out/page/check.html"
python3 - "$out/page" "$out/port" >"$out/pages.log" 2>&1 <<'EOF' &
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
with http.server.HTTPServer(("127.0.0.1", 0), handler) as server:
    with open(sys.argv[2] + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[2] + ".new", sys.argv[2])
    server.serve_forever()
EOF
server=$!
pids+=("$server")
wait_for 100 test -s "$out/port" || fail "the page server did not start: $(cat "$out/pages.log")"
url="http://127.0.0.1:$(cat "$out/port")/check.html"

# A plugin named by the caller must not be loaded into a process holding the capability:
# were it honoured, the web pane would have no engine and the page below would not load.
QUILLOMAT_WEBENGINE_PLUGIN="$out/another-engine.so" "$prefix/bin/quillomat" >"$out/window.log" 2>&1 &
app=$!
pids+=($app)
# The main window's X window; asked again after the web pane opens, since the engine's
# OpenGL view makes Qt create the top-level's X window anew.
find_window() {
  win=""
  for _ in $(seq 1 200); do
    win=$(xdotool search --onlyvisible --name '^Ostravell Quillomat' 2>/dev/null | head -n 1 || true)
    [ -n "$win" ] && return 0
    kill -0 "$app" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  fail "no window after 20 s"
}
find_window
sleep 1 # maximized by the window manager, and the host book's answer in

# Ping: the address typed into its field, then Tools > Ping > Single Host from the keyboard.
act windowactivate --sync "$win"
act mousemove --window "$win" "${host_field[@]}" click 1
act type --delay 20 "$target"
act key alt+t
act key p
act key Return

# File > Export, the file name typed into the dialog; waits for the file.
export_log() { # NAME-AS-TYPED EXPECTED-FILE
  act key alt+f
  act key e
  wait_for 100 xdotool search --onlyvisible --name '^Export$' || fail "File > Export opened no dialog"
  act type --delay 10 "$1"
  act key Return
  wait_for 100 test -s "$2" || fail "the export of the log did not reach $2"
}
export_log "$out/exports/log-1.txt" "$out/exports/log-1.txt"
summary="PING; 5 sent, 5 received, 0% lost"
n=1
until grep -q "^$summary" "$out/exports/log-$n.txt"; do
  [ "$n" -lt 20 ] || fail "no summary line \"$summary\" in the exported log"
  sleep 1
  n=$((n + 1))
  # A bare name: the dialog opens in the folder the store kept from the export before.
  export_log "log-$n.txt" "$out/exports/log-$n.txt"
done
[ "$n" -gt 1 ] || export_log "log-2.txt" "$out/exports/log-2.txt"
log=$(ls -t "$out"/exports/log-*.txt | head -n 1)
grep -q "^PING; $target resolved to: $target_ip\$" "$log" || fail "no resolution line for $target in the log"
received=$(grep -c "^PING; Received 64 bytes from $target_ip in " "$log" || true)
[ "$received" -eq 5 ] || fail "$received of 5 answers from $target_ip in the log"
[ -s "$HOME/.local/share/ostravell-quillomat/registry.sqlite" ] || fail "the store was not created in the user's data folder"
echo "window: 5 answers from $target ($target_ip) over the raw socket; the export folder came back from the store"

# The web pane: the page through the URL field; its title becomes the window's caption.
act mousemove --window "$win" "${web_tab[@]}" click 1
sleep 2
find_window
act mousemove --window "$win" "${url_field[@]}" click 1
act key ctrl+a
act type --delay 10 "$url"
act key Return
wait_for 600 xdotool search --name "; $page_title\$" \
  || fail "the web pane did not load $url within 60 s (requests: $(grep -c GET "$out/pages.log" || true))"
grep -q 'QUILLOMAT_WEBENGINE_PLUGIN ignored' "$out/window.log" \
  || fail "the program did not say it ignored QUILLOMAT_WEBENGINE_PLUGIN under its capability"
echo "window: the web pane loaded a page served on loopback"

# File > Exit (Ctrl+F4) ends the program with status 0.
act windowactivate --sync "$win"
act key ctrl+F4
ended() { # a zombie counts: it is waited for below
  local state
  state=$(cut -d ' ' -f 3 "/proc/$app/stat" 2>/dev/null) || return 0
  [ "$state" = Z ]
}
wait_for 150 ended || fail "the program still runs 15 s after File > Exit"
status=0
wait "$app" || status=$?
pids=("$server")
[ "$status" -eq 0 ] || fail "the program ended with status $status after File > Exit"
echo "window: ended by File > Exit"
