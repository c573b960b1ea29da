#!/bin/sh
# Runs a test program inside its own D-Bus session with gnome-keyring's Secret Service unlocked in a
# throw-away home, so that it never meets the user's own keychain. Without dbus-run-session or
# gnome-keyring-daemon the program still runs and skips, saying why.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/qx-keyring.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export QX_KEYRING_SESSION=1
unset DBUS_SESSION_BUS_ADDRESS

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "run_in_keyring_session: dbus-run-session or gnome-keyring-daemon missing (scripts/install-deps.sh installs them)"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
  "$@"
  exit $?
fi
# The keyring's password only guards this temporary home.
dbus-run-session -- sh -c 'eval "$(printf %s PW | gnome-keyring-daemon --unlock --components=secrets)"; "$@"' sh "$@"
