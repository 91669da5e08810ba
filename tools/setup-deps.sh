#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing,
# so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  lld                               # links the test builds several times faster than ld.bfd
  g++-multilib                      # 32-bit build of the 9x port drivers (-m32, lib32asan)
  qemu-user                         # runs the 32-bit tests where the kernel runs no 32-bit programs
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev          # libFuzzer targets
  nlohmann-json3-dev                # simulated projector's scenario files
  libjpeg62-turbo-dev libpng-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-ipafont-gothic
  libx11-dev libxext-dev libxtst-dev libxi-dev xvfb xdotool xauth
  openbox                           # window manager with key grabs of its own, for the hook tests
  x11-xkb-utils                     # setxkbmap: the Russian and German layouts of the hook tests
  icewm                             # a window manager with a task bar, for the program's desktop test
  imagemagick                       # the picture benchmark's comparison with a general image tool
  dpkg-dev file                     # make package: CPack's DEB generator with dpkg-shlibdeps
  desktop-file-utils                # the staging install test validates the menu entries
  lintian                           # make package holds the .deb to the archive's checks
  scdoc                             # the manual pages' source format, turned into roff
  man-db                            # the staging install test renders the manual pages (man -l)
  bash-completion                   # ... and completes command lines with the installed completion
  appstream                         # ... and validates the AppStream entry (appstreamcli)
  trayer                            # a stand-alone system tray (XEmbed), for the tray icon's test
  libsystemd-dev dbus-daemon        # sd-bus for StatusNotifierItems; a private session bus in tests
  stress-ng                         # the CPU hog beside make soak
  xfwm4 xfce4-panel                 # an Xfce desktop whose status tray hosts StatusNotifierItems
  gnome-shell gnome-shell-extension-appindicator  # GNOME Shell (X11) hosting them through the extension
)

# 32-bit libraries for the 32-bit build of the user-interface layer that the 9x tests link, and
# of the JPEG converter the 9x end-to-end session sends a picture with.
packages_i386=(libfreetype-dev:i386 libfontconfig-dev:i386 libpng-dev:i386 zlib1g-dev:i386
               libjpeg62-turbo-dev:i386)

missing=()
for p in "${packages[@]}" "${packages_i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup-deps: missing packages: ${missing[*]}" >&2
    echo "setup-deps: run as root (or install sudo) so they can be installed" >&2
    exit 1
  fi
else
  SUDO=
fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
