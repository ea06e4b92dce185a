# Installs missing build dependencies with apt-get (sourced by the scripts).

apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "==> installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -z "${TARVEX_APT_UPDATED:-}" ]; then
    $sudo apt-get update -q >/dev/null
    export TARVEX_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_native_deps() {
  apt_install cmake make g++ libgtest-dev libbenchmark-dev libpng-dev libjpeg-dev libtiff-dev libexif-dev zlib1g-dev pkg-config \
    python3-numpy python3-pytest python3-setuptools python3-pip
}

ensure_arm_deps() {
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo dpkg --add-architecture armhf
    unset TARVEX_APT_UPDATED
  fi
  apt_install g++-arm-linux-gnueabihf qemu-user libgtest-dev:armhf
}
