#!/usr/bin/env bash
# Installs the .deb made from a test build (whose hosts are loopback), checks
# the installed files, runs the installed program's fast launch against a
# loopback launcher host and its windowed start under Xvfb, then removes the
# package and checks that nothing of it is left. Needs root (it installs into
# this machine).
#
#   tests/package/install_test.sh PACKAGE.deb LAUNCHER_PORT
set -euo pipefail
deb=$(readlink -f "$1")
port=$2
work=$(mktemp -d)
server=
# Another apt run (the Windows libraries' set-up, started beside the tests)
# may hold the package lock for a while: wait for it rather than fail.
apt_wait=(-o DPkg::Lock::Timeout=600)
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  dpkg -s tervold-launcher >/dev/null 2>&1 && apt-get "${apt_wait[@]}" remove --purge -y -qq tervold-launcher >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

echo "-- the package's record"
control=$(dpkg-deb --field "$deb")
grep -qx "Package: tervold-launcher" <<<"$control" || fail "wrong package name"
grep -qx "Version: 0.1.0" <<<"$control" || fail "wrong version"
# Computed from the binaries: the HTTP and window libraries appear, and no
# test-only library (gtest, httplib) does.
depends=$(sed -n 's/^Depends: //p' <<<"$control")
for lib in libcurl libgtk-3 libwebkit2gtk-4.1 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -q "gtest" <<<"$depends" && fail "Depends names a test library: $depends"

echo "-- install"
DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" install -y -qq "$deb" >/dev/null
files=$(dpkg -L tervold-launcher)
for f in /usr/bin/tervold-launcher /usr/lib/x86_64-linux-gnu/tervold-launcher/tervold-shell.so \
  /usr/share/applications/tervold-launcher.desktop \
  /usr/share/icons/hicolor/256x256/apps/tervold-launcher.png \
  /usr/share/icons/hicolor/16x16/apps/tervold-launcher.png \
  /usr/share/icons/hicolor/scalable/apps/tervold-launcher.svg \
  /usr/share/doc/tervold-launcher/copyright; do
  [[ -f $f ]] || fail "$f is not installed"
done
[[ -x /usr/bin/tervold-launcher ]] || fail "the program is not executable"
[[ ! -e /usr/bin/tervold-shell.so ]] || fail "the window module sits beside the program"
grep -qx "Exec=tervold-launcher" /usr/share/applications/tervold-launcher.desktop || fail "desktop entry Exec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/tervold-launcher.desktop
fi

echo "-- fast launch of the installed program"
data=$work/xdg
store=$data/TervoldLauncherStore
runtime=$store/JRE-25
mkdir -p "$runtime/bin"
printf '{\n  "java_version": "25+37",\n  "java_feature_version": 25,\n  "install_date": "%s"\n}' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$store/prestarter-config.json"
: >"$runtime/success-extracted-mark"
# The runtime's java records its arguments instead of running anything.
cat >"$runtime/bin/java" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$work/java-args.tmp" && mv "$work/java-args.tmp" "$work/java-args"
SH
chmod +x "$runtime/bin/java"
# A real (tiny) JAR: the program installs only one that java could start,
# with a manifest that names its main class.
python3 - "$work/Tervold.jar" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n")
PY
python3 - "$port" "$work/Tervold.jar" >"$work/host.log" 2>&1 <<'PY' &
import http.server, sys
port, jar = int(sys.argv[1]), open(sys.argv[2], "rb").read()
class Host(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/Tervold.jar":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("ETag", '"v1"')
        self.send_header("Content-Length", str(len(jar)))
        self.end_headers()
        self.wfile.write(jar)
host = http.server.HTTPServer(("127.0.0.1", port), Host)
print("listening", flush=True)
host.serve_forever()
PY
server=$!
# Another program on the port would answer in our host's place.
for _ in $(seq 50); do grep -q listening "$work/host.log" && break; sleep 0.1; done
grep -q listening "$work/host.log" || fail "cannot serve on port $port: $(cat "$work/host.log")"
out=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" XDG_DATA_HOME="$data" /usr/bin/tervold-launcher)
[[ -z $out ]] || fail "the fast launch printed: $out"
for _ in $(seq 100); do [[ -f $work/java-args ]] && break; sleep 0.1; done
[[ -f $work/java-args ]] || fail "the launcher was not started"
expected=$(printf '%s\n' -Dlauncher.noJavaCheck=true -jar "$store/Launcher.jar")
[[ $(cat "$work/java-args") == "$expected" ]] || fail "launcher arguments: $(cat "$work/java-args")"
cmp -s "$store/Launcher.jar" "$work/Tervold.jar" || fail "Launcher.jar differs from the host's"
[[ $(cat "$store/.launcher-etag") == '"v1"' ]] || fail "the tag was not stored"

echo "-- windowed start of the installed program finds its window module"
rm -f "$runtime/success-extracted-mark"
set +e
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" XDG_DATA_HOME="$data" \
  timeout 10 xvfb-run -a /usr/bin/tervold-launcher) >"$work/window.log" 2>&1
status=$?
set -e
# The window stays open (the run fails on the absent hosts and shows it), so
# only the time limit ends it; a missing module would end it at once.
[[ $status -eq 124 ]] || fail "windowed start ended with $status: $(cat "$work/window.log")"

echo "-- remove"
apt-get "${apt_wait[@]}" remove --purge -y -qq tervold-launcher >/dev/null
left=()
while read -r f; do
  [[ -f $f || -L $f ]] && left+=("$f")
done <<<"$files"
[[ -d /usr/lib/x86_64-linux-gnu/tervold-launcher ]] && left+=(/usr/lib/x86_64-linux-gnu/tervold-launcher)
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
echo "install test passed"
