#!/usr/bin/env bash
# Checks of what is installed and shipped: `packaging_test.sh manpage|install|deb|windows-zip`.
# CTest passes SOURCE_DIR, BUILD_DIR, VERSION, CMAKE and CPACK in the environment.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/brelvix-packaging-XXXXXX")
trap 'rm -rf "$work"' EXIT

page=$SOURCE_DIR/doc/brelvix.1
# shell, file name, directory under share/ where that shell looks. zsh's directory differs: the
# package uses the one Debian's zsh searches under /usr.
zsh_dir=zsh/site-functions
completion_entries() {
  echo "bash brelvix bash-completion/completions"
  echo "zsh _brelvix $zsh_dir"
  echo "fish brelvix.fish fish/vendor_completions.d"
}

# Prints the files that an installation under PREFIX (as seen from its root) must hold.
expected_files() {
  local prefix=$1 shell name dir
  echo "$prefix/bin/brelvix"
  echo "$prefix/share/man/man1/brelvix.1.gz"
  while read -r shell name dir; do
    echo "$prefix/share/$dir/$name"
  done < <(completion_entries)
}

# The installed completion scripts are exactly what the binary prints.
check_completions() {
  local root=$1 shell name dir
  while read -r shell name dir; do
    cmp -s "$root/share/$dir/$name" <("$BUILD_DIR/brelvix" completion "$shell") ||
      fail "share/$dir/$name is not what brelvix completion $shell prints"
  done < <(completion_entries)
}

# A new bash with bash-completion loads the installed script on demand, by the command's name,
# and Tab on "brelvix ver" offers "version".
check_bash_tab() {
  local prefix=$1 loader=/usr/share/bash-completion/bash_completion out
  if [[ ! -f $loader ]]; then
    echo "note: bash-completion is not installed; Tab completion not tried"
    return 0
  fi
  out=$(HOME=$work BRELVIX_CONFIG=$work/config.json PATH="$prefix/bin:$PATH" \
    XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR=$work/none bash --norc --noprofile -c '
      source "$1"
      _completion_loader brelvix
      registration=$(complete -p brelvix) || exit 1
      [[ $registration =~ -F\ ([^ ]+) ]] || exit 1
      COMP_WORDS=(brelvix ver) COMP_CWORD=1 COMP_LINE="brelvix ver" COMP_POINT=11
      "${BASH_REMATCH[1]}" brelvix ver brelvix
      printf "%s\n" "${COMPREPLY[@]}"' bash "$loader" 2>&1) ||
    fail "bash did not load the installed completion: $out"
  grep -qx version <<<"$out" || fail "Tab on 'brelvix ver' offers '$out', not version"
}

check_binary() {
  local binary=$1 out
  out=$("$binary" version) || fail "$binary version failed"
  [[ $out == "brelvix $VERSION "* ]] || fail "version line '$out' does not carry $VERSION"
  out=$("$binary" help) || fail "$binary help failed"
  [[ $out == "brelvix - client CLI for Brelvix Portal"* ]] || fail "unexpected help: $out"
}

check_manpage() {
  local ran=0 out
  if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $out"
    [[ -z $out ]] || fail "mandoc -T lint: $out"
    ran=1
  fi
  if command -v man >/dev/null && command -v groff >/dev/null; then
    out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man: $out"
    [[ -z $out ]] || fail "man --warnings: $out"
    ran=1
  fi
  [[ $ran == 1 ]] || fail "neither mandoc nor man with groff is installed (scripts/install-deps.sh)"

  # Every command of the README's command summary has an entry in the page's COMMANDS list: an
  # item whose head (on the .It line, or the line after .It Xo) begins with that command word.
  local word missing=() heads
  heads=$(awk '/^\.Sh / { in_list = ($2 == "COMMANDS") }
    in_list && xo { print $2; xo = 0 }
    in_list && /^\.It Xo/ { xo = 1; next }
    in_list && /^\.It Cm / { print $3 }' "$page")
  while read -r word; do
    grep -qx "$word" <<<"$heads" || missing+=("$word")
  done < <(sed -n '/^## Commands/,/^## /p' "$SOURCE_DIR/README.md" |
    sed -n 's/^brelvix \([a-z]\+\).*/\1/p' | sort -u)
  [[ ${#missing[@]} == 0 ]] || fail "the manual page has no entry for: ${missing[*]}"
}

check_install() {
  local prefix=$work/prefix
  "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"
  diff <(expected_files "$prefix" | sort) <(find "$prefix" -type f | sort) ||
    fail "installed files differ from the expected ones"
  [[ -x $prefix/bin/brelvix ]] || fail "bin/brelvix is not executable"
  check_binary "$prefix/bin/brelvix"
  check_completions "$prefix"
  gzip -dc "$prefix/share/man/man1/brelvix.1.gz" | cmp -s - "$page" ||
    fail "the installed manual page is not doc/brelvix.1"
}

check_deb() {
  local arch deb root=$work/root field
  zsh_dir=zsh/vendor-completions
  arch=$(dpkg --print-architecture)
  "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
  deb=$work/out/brelvix_${VERSION}_$arch.deb
  [[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$work/out")"

  [[ $(dpkg-deb -f "$deb" Package) == brelvix ]] || fail "package name"
  [[ $(dpkg-deb -f "$deb" Version) == "$VERSION" ]] || fail "package version is not $VERSION"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "architecture"
  for field in Maintainer Section Description; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "no $field field"
  done
  # The dependencies are those dpkg-shlibdeps finds in the binary, with their versions.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libcurl4 libssl3 libstdc++6; do
    [[ $depends =~ (^|, )"$lib"\ \(\>=\ [^\)]+\) ]] || fail "Depends '$depends' lacks $lib (>= ...)"
  done

  # Every entry belongs to root, and the files are exactly the expected ones.
  if dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit !bad }'; then
    fail "entries not owned by root: $(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
  fi
  dpkg-deb -x "$deb" "$root"
  diff <( (expected_files "$root/usr"
    echo "$root/usr/share/doc/brelvix/copyright"
    echo "$root/usr/share/doc/brelvix/changelog.gz") | sort) <(find "$root" -type f | sort) ||
    fail "the package's files differ from the expected ones"

  check_binary "$root/usr/bin/brelvix"
  check_completions "$root/usr"
  check_bash_tab "$root/usr"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$root/usr/share/man/man1/brelvix.1.gz" | grep -q '^BRELVIX(1)' ||
      fail "the packaged manual page does not render"
  fi
  gzip -dc "$root/usr/share/doc/brelvix/changelog.gz" | head -1 | grep -qF "brelvix ($VERSION)" ||
    fail "the changelog does not start with version $VERSION"

  if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" || fail "lintian reports errors"
  else
    echo "note: lintian is not installed; skipped"
  fi
}

# The Windows zip holds the program, the README and the PowerShell completion in one folder.
# A stand-in takes the program's place: the Windows build is tested on its own.
check_windows_zip() {
  local name=brelvix-$VERSION-windows-amd64 completion=$BUILD_DIR/share/completions/brelvix.ps1
  printf 'MZ stand-in' >"$work/program.exe"
  "$CMAKE" -DEXE="$work/program.exe" -DREADME="$SOURCE_DIR/README.md" -DCOMPLETION="$completion" \
    -DNAME="$name" -DOUT_DIR="$work/out" -P "$SOURCE_DIR/cmake/package_windows.cmake" \
    >"$work/zip.log" 2>&1 || fail "zipping: $(cat "$work/zip.log")"
  [[ -f $work/out/$name.zip && ! -e $work/out/$name.zip.tmp ]] || fail "no $name.zip"
  mkdir "$work/unzipped"
  (cd "$work/unzipped" && "$CMAKE" -E tar xf "$work/out/$name.zip")
  diff <(printf '%s\n' "$name/README.md" "$name/brelvix.exe" "$name/brelvix.ps1") \
    <(cd "$work/unzipped" && find . -type f | sed 's|^\./||' | sort) || fail "the zip's files"
  cmp -s "$work/unzipped/$name/brelvix.ps1" "$completion" || fail "brelvix.ps1 differs"
  cmp -s "$work/unzipped/$name/brelvix.exe" "$work/program.exe" || fail "brelvix.exe differs"
}

case ${1:-} in
  manpage) check_manpage ;;
  install) check_install ;;
  deb) check_deb ;;
  windows-zip) check_windows_zip ;;
  *) fail "usage: packaging_test.sh manpage|install|deb|windows-zip" ;;
esac
echo "ok: $1"
