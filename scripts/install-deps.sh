#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, and only those missing.
# With the word "tests", also the npm packages of the PowerShell completion's syntax checker
# (`make test`); with "fuzz", clang and libFuzzer for the fuzz targets (`make fuzz`); with
# "windows", the MinGW-w64 cross compiler, wine64, zlib for MinGW and Debian's GoogleTest sources
# (`make windows`, `make test-windows`). The words may be combined, so that one apt-get update
# serves every stage.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config make libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev openssl ca-certificates unicode-data tinyproxy-bin)
# The manual page lint and the Debian package (dpkg-shlibdeps, and file, which CPack runs).
packages+=(mandoc dpkg-dev file)
# The directory include graph check (scripts/include-graph.py) and the Unicode table generator.
packages+=(python3)
# The shells the completion scripts are tested in.
packages+=(bash-completion zsh fish)
# clang-14 cannot compile libstdc++'s <expected>.
tests=
for word in "$@"; do
  case $word in
    tests) tests=1 ;;
    fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
    windows)
      packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64
        libz-mingw-w64-dev googletest xz-utils bsdutils)
      ;;
    *)
      echo "install-deps: unknown word $word (tests, fuzz, windows)" >&2
      exit 2
      ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The PowerShell completion script is syntax-checked by a tree-sitter parser under Node.js (the
# test is skipped where there is no Node.js).
checker="$(cd "$(dirname "$0")/.." && pwd)/tests/tools/ps-syntax"
if [ -n "$tests" ] && command -v npm >/dev/null 2>&1 && [ ! -d "$checker/node_modules" ]; then
  npm ci --prefix "$checker" --ignore-scripts --no-audit --no-fund
fi
