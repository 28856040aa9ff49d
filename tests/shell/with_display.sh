#!/bin/sh
# Runs a command on a display of its own: a private Xvfb that picks a free
# display number itself (-displayfd), so parallel test runs never collide.
#
#   with_display.sh [--accessibility] COMMAND [ARGS...]
#
# --accessibility: the command also gets a session bus of its own
# (dbus-run-session), on which the window's toolkit finds the accessibility
# bus as it does on a desktop, so a test reads the window as a screen reader
# does. Without it the toolkit's accessibility bridge stays off.
set -eu
accessibility=false
if [ "${1:-}" = --accessibility ]; then
  accessibility=true
  shift
fi
dir=$(mktemp -d)
mkfifo "$dir/display"
# -noreset: by default the server resets when its last client leaves, and a
# test that connects during that reset finds no display.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# Blocks until the server is ready and names its display, or has died.
read -r number <"$dir/display" || true
if [ -z "${number:-}" ]; then
  echo "with_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# Software rendering without DMA-BUF or compositing starts faster under Xvfb.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
status=0
if $accessibility; then
  unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS
  # After DISPLAY: the bus starts the accessibility registry, which reads
  # the display to make the key presses that a test asks for.
  dbus-run-session -- "$@" || status=$?
else
  export NO_AT_BRIDGE=1
  "$@" || status=$?
fi
exit "$status"
