# Shared by run.sh and test.sh: installs the Debian packages the build needs, only those missing.
# Sourced, not run.

HARBOLINTH_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  libssl-dev libsecret-1-dev gnome-keyring dbus 7zip
  # deflate measures how well a sample of an upload compresses
  zlib1g-dev
  # The window program: Qt 6 Widgets and Network with the X11 and offscreen platforms, a
  # virtual display for its tests and a font with the Chinese characters of every text.
  qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth fonts-wqy-microhei
)

harbolinth_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

harbolinth_install_packages() {
  local missing
  missing=$(harbolinth_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: $missing"
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}
