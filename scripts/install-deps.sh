#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the scanner needs.
# Idempotent: when everything is present it returns within seconds without touching apt.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache googletest libgtest-dev
  # clang builds, libFuzzer and the sanitizers (scripts/fuzz.sh, scripts/sanitize.sh); the format check
  # (scripts/format.sh)
  clang libclang-rt-dev libomp-dev clang-format
  # Qt 5
  qtbase5-dev libqt5opengl5-dev qttools5-dev-tools qttools5-dev libqt5svg5-dev qt5keychain-dev
  # vision, geometry and maths
  libopencv-dev libopencv-contrib-dev libopenmesh-dev libnanoflann-dev libeigen3-dev libopen3d-dev
  # boost, logging, compression, images
  libboost-dev libboost-thread-dev libboost-program-options-dev libboost-filesystem-dev
  liblog4cxx-dev zlib1g-dev libpng-dev libturbojpeg0-dev
  # tests only: libjpeg counts the scans of test JPEGs
  libjpeg-dev
  # OpenGL, cameras, OpenCL
  libglew-dev libopenni2-dev ocl-icd-opencl-dev opencl-headers opencl-clhpp-headers pocl-opencl-icd clinfo
  # headless GL tests and locales
  xvfb xauth mesa-utils libgl1-mesa-dri x11-utils locales
  # the font the GL text labels are rasterised from (fontconfig's fallback for their face)
  fonts-dejavu-core
  # desktop default handlers (browser for addresses, viewer for the log file and the user guide)
  xdg-utils
  # Qt's own German, French and Chinese catalogues (embedded in the resource tree) and a CJK font so that
  # Chinese captions render
  qttranslations5-l10n fonts-wqy-microhei
  # uploads: TLS (loaded by Qt at run time), the keychain's Secret Service client (loaded by QtKeychain at run
  # time; without it no key is stored), and a private session bus with a keyring for the keychain test
  libssl3 libsecret-1-0 gnome-keyring dbus
  # tests only: the saved meshes read back by a general-purpose importer (the product does not link it)
  libassimp-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      SUDO="sudo"
    else
      echo "install-deps: these packages are missing: ${missing[*]}" >&2
      echo "install-deps: run this script as root (or with password-less sudo) to install them:" >&2
      echo "    sudo $0" >&2
      exit 1
    fi
  fi
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run under a decimal-comma locale too.
need_locale() { ! locale -a 2>/dev/null | grep -qi "^$1$"; }
if need_locale 'de_DE.utf8' || need_locale 'C.utf8'; then
  if [ "$(id -u)" -eq 0 ]; then
    sed -i -E 's/^# *(de_DE.UTF-8 UTF-8)/\1/' /etc/locale.gen 2>/dev/null || true
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
  else
    echo "install-deps: the locale de_DE.UTF-8 is missing; run as root to generate it" >&2
  fi
fi
echo "install-deps: all dependencies present"
