#!/usr/bin/env bash
# Builds the two libraries that Debian does not ship for MinGW-w64 from Debian's own source
# packages, into a cache outside the checkout keyed by the source version, so that later builds
# and CI on the same machine reuse them:
#   curl-VERSION        a static libcurl over Schannel with zlib (HTTP only), with CURLConfig.cmake
#   cpp-httplib-VERSION the single full httplib.h (the Debian binary package splits it into a
#                       header and a Linux shared library, which a Windows build cannot use)
# The deb-src entries mirror the machine's own apt sources (same URIs, suites and keys) and live
# in a private apt state under the cache, so the system's apt configuration is left as it is.
# Prints the CMake prefix path (a ';'-separated list) as its only line on standard output.
# Usage: scripts/windows/build-deps.sh   (BRELVIX_WIN_CACHE overrides /var/cache/brelvix-win)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${BRELVIX_WIN_CACHE:-/var/cache/brelvix-win}
jobs=${JOBS:-$(nproc)}
mkdir -p "$cache"
exec 3>&1 1>&2

# The candidate version of a binary package built from the source package we need: apt-get
# source of that exact version then fetches the matching sources.
candidate() { apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'; }
curl_version=$(candidate libcurl4-openssl-dev)
httplib_version=$(candidate libcpp-httplib-dev)
if [[ -z $curl_version || $curl_version == "(none)" || -z $httplib_version ||
  $httplib_version == "(none)" ]]; then
  echo "build-deps: apt knows no curl or cpp-httplib package; run apt-get update first" >&2
  exit 1
fi
curl_prefix="$cache/curl-${curl_version//[^A-Za-z0-9.+~-]/_}"
httplib_prefix="$cache/cpp-httplib-${httplib_version//[^A-Za-z0-9.+~-]/_}"

apt_dir="$cache/apt"
apt_opts=()
setup_deb_src() {
  [ ${#apt_opts[@]} -eq 0 ] || return 0
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  : >"$apt_dir/sources.list"
  rm -f "$apt_dir"/sources.list.d/*
  # deb822 files: every stanza whose Types has "deb" becomes the same stanza with "deb-src".
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    n=$((n + 1))
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        keep = 0; out = ""
        nl = split($0, lines, "\n")
        for (i = 1; i <= nl; i++) {
          line = lines[i]
          if (line ~ /^[ \t]*#/) continue
          if (line ~ /^Types:/) {
            if (line ~ /[ \t]deb([ \t]|$)/) keep = 1
            line = "Types: deb-src"
          }
          if (line ~ /^Enabled:[ \t]*no/) keep = 0
          out = out line "\n"
        }
        if (keep) printf "%s\n", out
      }' "$f" >"$apt_dir/sources.list.d/mirror-$n.sources"
  done
  # One-line files: "deb [options] URI suite components" becomes "deb-src ...".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update
}

# Fetches and unpacks source package $1 at version $2 into a fresh directory $3.
fetch_source() {
  local pkg=$1 version=$2 dir=$3
  setup_deb_src
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$version" &&
    dpkg-source --no-check -x ./*.dsc src >/dev/null)
}

toolchain="$root/cmake/mingw-w64-x86_64.cmake"

if [ ! -f "$curl_prefix/.complete" ]; then
  work=$(mktemp -d "$cache/curl-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fetch_source curl "$curl_version" "$work"
  rm -rf "$curl_prefix"
  # Only what brelvix uses: HTTP(S) over Schannel, gzip/deflate through zlib, proxies; no
  # command-line tool, no other protocols, no optional libraries.
  cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBRELVIX_NO_EMULATOR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$curl_prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF \
    -DENABLE_MANUAL=OFF -DBUILD_TESTING=OFF
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
  touch "$curl_prefix/.complete"
  rm -rf "$work"
  trap - EXIT
fi

if [ ! -f "$httplib_prefix/.complete" ]; then
  work=$(mktemp -d "$cache/cpp-httplib.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fetch_source cpp-httplib "$httplib_version" "$work"
  rm -rf "$httplib_prefix"
  mkdir -p "$httplib_prefix/include"
  cp "$work/src/httplib.h" "$httplib_prefix/include/httplib.h"
  touch "$httplib_prefix/.complete"
  rm -rf "$work"
  trap - EXIT
fi

echo "$curl_prefix;$httplib_prefix" >&3
