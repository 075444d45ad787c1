# Sourced by ./run and ./test: installs the Debian packages the build, the tests and the
# application need, with one apt-get update, and only when something is missing.
VEXTRAL_PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev qtdeclarative5-dev libqt5svg5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls
  qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtquick-privatewidgets
  libgl1-mesa-dri xvfb xauth
  fonts-liberation fonts-urw-base35 fontconfig
  libbenchmark-dev
  libnetcdf-dev gmt-gshhg-low
)
# Only for the tests: dump1090-mutability, an independent Mode S decoder the squitter tests
# compare positions with.
VEXTRAL_TEST_PACKAGES=(dump1090-mutability)
# Only for ./test --fuzz: clang with its sanitizer and libFuzzer runtimes, and llvm's coverage tools.
VEXTRAL_FUZZ_PACKAGES=(clang libclang-rt-dev llvm)
# Only for the package (./package, and its check in ./test): manual pages from --help, the
# desktop entry's and metainfo's validators, the .deb's dependencies and its lint.
VEXTRAL_PACKAGE_PACKAGES=(help2man desktop-file-utils appstream dpkg-dev man-db lintian bash-completion)

# Extra package names given as arguments are installed too.
vextral_install_deps() {
  local missing=()
  local pkg
  for pkg in "${VEXTRAL_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages and not root: ${missing[*]}" >&2; return 1; }
    sudo=sudo
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Configures and builds into the given folder; extra arguments go to cmake.
vextral_build() {
  local dir=$1; shift
  cmake -S "$VEXTRAL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
