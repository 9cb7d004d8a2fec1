#!/usr/bin/env bash
# Where the program's start-up goes, for bench/RESULTS.md: on one private X server, with the
# same empty settings as run_startup.sh, it lists
#   - every shared object mapped once the window idles, with its resident KiB (smaps),
#   - the dynamic loader's statistics (LD_DEBUG=statistics),
#   - the system calls from exec to a second of idle (strace -f, counted), and every file
#     opened, by kind,
#   - the Qt plugins loaded (QT_DEBUG_PLUGINS), and the time of each step from exec to the
#     window mapped (strace -tt of the files that mark them).
#
#   bench/startup/profile_startup.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/release, a new temp dir)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
out=${2:-$(mktemp -d)}
mkdir -p "$out"
probe=${PROBE:-$build/bench/startup/startup_probe}
prog=$build/app/quillomat
[ -x "$probe" ] && [ -x "$prog" ] || { echo "build quillomat and startup_probe in $build first" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }

. bench/startup/private_session.sh
title="Ostravell Quillomat"

# A warm-up, so that the figures are those of a start with the files in the page cache.
"$probe" "$title" 500 -- "$prog" >/dev/null 2>&1

# Shared objects mapped at idle and their resident share.
STARTUP_PROBE_SMAPS=$out/smaps "$probe" "$title" 3000 -- "$prog" >"$out/probe.txt" 2>/dev/null
awk '/^[0-9a-f]+-[0-9a-f]+ / {file = (NF >= 6) ? $6 : "[anon]"} /^Rss:/ {rss[file] += $2}
     END {for (f in rss) if (f ~ /\.so/) printf "%8d %s\n", rss[f], f}' "$out/smaps" | sort -rn >"$out/libraries.txt"
awk '/^[0-9a-f]+-[0-9a-f]+ / {file = (NF >= 6) ? $6 : "[anon]"} /^Rss:/ {
       k = (file ~ /\.so/) ? "shared objects" : (file ~ /^\[heap\]/ || file == "[anon]") ? "heap and anonymous" : "other";
       rss[k] += $2} END {for (k in rss) printf "%8d %s\n", rss[k], k}' "$out/smaps" | sort -rn >"$out/rss_by_kind.txt"

# The loader's own figures.
LD_DEBUG=statistics LD_DEBUG_OUTPUT=$out/ld "$probe" "$title" 500 -- "$prog" >/dev/null 2>&1 || true
cat "$out"/ld.* >"$out/ld_statistics.txt" 2>/dev/null || true
rm -f "$out"/ld.*

# Plugins Qt loaded.
QT_DEBUG_PLUGINS=1 "$probe" "$title" 500 -- "$prog" 2>"$out/plugins_raw.txt" >/dev/null || true
sed -n 's/^qt.core.library: "\(.*\)" loaded library$/\1/p' "$out/plugins_raw.txt" >"$out/plugins.txt" || true

# System calls, and the files opened with the time of each, from exec until a second of idle.
# (strace -c writes nothing when the probe ends it, so the calls are counted from a full trace.)
"$probe" "$title" 1000 -- strace -f -o "$out/strace_all.txt" "$prog" >/dev/null 2>&1 || true
sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$out/strace_all.txt" | sort | uniq -c | sort -rn >"$out/strace_c.txt"
"$probe" "$title" 1000 -- strace -f -tt -e trace=execve,openat,connect,exit_group -o "$out/strace_files.txt" "$prog" \
  >"$out/probe_strace.txt" 2>/dev/null || true
grep 'openat(' "$out/strace_files.txt" | grep -v ENOENT | sed -n 's/.*openat([^"]*"\([^"]*\)".*/\1/p' >"$out/files.txt"
awk '{k = "other"}
     /\.so/ {k = "shared objects"} /fonts|fontconfig/ {k = "fonts and their configuration"}
     /icons|\.svg|\.png/ {k = "icons and images"} /qt6\/plugins/ {k = "Qt plugins"}
     /locale|gconv|\.qm$/ {k = "locale"} /^\/proc|^\/sys|^\/dev/ {k = "proc, sys, dev"}
     /registry|protect\.key/ {k = "host book store"} /X11|xkb|Xauthority/ {k = "X and keyboard"}
     {n[k]++} END {for (k in n) printf "%5d %s\n", n[k], k}' "$out/files.txt" | sort -rn >"$out/files_by_kind.txt"
grep -c 'ENOENT' "$out/strace_files.txt" >"$out/files_missing_count.txt" || true
# Steps from exec, by the first file that marks each (times under strace, so stretched).
awk 'function sec(t, a) {split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3]}
     !start && /execve\(/ {start = sec($2)}
     function mark(name) {if (!(name in seen)) {seen[name] = 1; printf "%8.1f ms  %s\n", (sec($2) - start) * 1000, name}}
     /libQt6Core/ {mark("the loader maps Qt Core")} /platforms\/libqxcb/ {mark("the X platform plugin")}
     /platformthemes/ {mark("platform themes looked up")} /machine-id/ {mark("the session bus asked (D-Bus)")}
     /busy\.gif/ {mark("the window built (its busy clip read)")} /fonts\.conf/ {mark("fontconfig starts")}
     /\.ttf|\.otf|\.pfb/ {mark("the first font file opened")} /registry\.sqlite/ {mark("the host book read (its store opened)")}
     /quillomat_keyring|libsecret/ {mark("the keyring plugin opened")}' "$out/strace_files.txt" >"$out/steps.txt"

echo "results in $out"
for f in probe.txt steps.txt rss_by_kind.txt libraries.txt files_by_kind.txt plugins.txt; do
  echo "== $f"; head -60 "$out/$f"
done
echo "== loader"; grep -E 'total startup time|time needed for relocation|number of relocations|objects loaded' "$out/ld_statistics.txt" | head -8 || true
echo "== syscalls"; head -25 "$out/strace_c.txt"
