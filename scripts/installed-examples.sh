# Shared by check-install and check-package (sourced): how a failure is told, and the bundled example
# run by a set of installed tools. Needs $build, a build with examples/make_examples.

fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

expect_output() {  # what, expected text, actual text
  if [ "$2" != "$3" ]; then
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
    fail "$1: unexpected output"
  fi
}

# Runs the tools from the directory $1 on the bundled example (examples/: the VOC files make_examples makes,
# and GAMESND.RSP) in a fresh directory $2: every VOC file converted, the library made of their raw files.
run_bundled_example() {
  local bin=$1 dir=$2
  mkdir -p "$dir"
  "$build/examples/make_examples" "$dir" >/dev/null
  cp examples/GAMESND.RSP "$dir/"
  (
    cd "$dir"
    vocs=(*.voc)
    [ -f "${vocs[0]}" ] || fail "make_examples made no VOC file"
    size=$((8 + 24 * ${#vocs[@]}))
    for voc in "${vocs[@]}"; do
      raw=$(basename "$voc" .voc | tr a-z A-Z).RAW
      out=$("$bin/pcmstrip" "$voc" | tail -n 1)
      expect_output "$bin/pcmstrip $voc" "$raw - Created!" "$out"
      size=$((size + $(stat -c %s "$raw")))
    done
    out=$("$bin/bnkbuild" GAMESND.RSP | tail -n 1)
    expect_output "$bin/bnkbuild GAMESND.RSP" "Library 'GAMESND.SBK' Created, ${#vocs[@]} entries" "$out"
    [ "$(stat -c %s GAMESND.SBK)" = "$size" ] || fail "GAMESND.SBK is not $size bytes long"
    "$bin/bnkunpack" -q -d again GAMESND.SBK || fail "$bin/bnkunpack -q -d again GAMESND.SBK failed"
    (cd again && "$bin/bnkbuild" GAMESND.RSP /Q >/dev/null) || fail "bnkbuild in again/ failed"
    cmp -s GAMESND.SBK again/GAMESND.SBK || fail "the unpacked library does not rebuild byte for byte"
  )
}
