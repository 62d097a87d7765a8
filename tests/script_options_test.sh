#!/usr/bin/env bash
# The command lines of scripts/package.sh and scripts/test.sh as a user types them: every
# wrong option is refused before anything is installed or built, with one line naming it and
# exit status 2; --help prints the usage and exits; folders are taken from the folder the
# script is run in. The scripts run from a copy in a stand-in source tree that holds nothing
# else, so that a script which went on past its options fails at once and builds nothing.
#
# bash script_options_test.sh <project root>
set -uo pipefail
project=${1:?the project root}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in tree: the two scripts, recorded as an unpacked source archive would record
# them, and the folder a user runs them from.
tree=$work/tree
mkdir -p "$tree/scripts" "$work/caller/full"
cp "$project/scripts/package.sh" "$project/scripts/test.sh" "$tree/scripts/"
(cd "$tree" && { printf '# commit %040d\n# time 1700000000\n' 0; sha256sum scripts/*; } >SOURCES.sha256)
touch "$work/caller/a-file" "$work/caller/full/keep"
caller=$work/caller
errors=$(mktemp)
trap 'rm -rf "$work" "$errors"' EXIT

failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# Runs a script from the caller's folder; sets status, out and err.
run() {
  local script=$1
  shift
  out=$(cd "$caller" && "$tree/scripts/$script" "$@" 2>"$errors")
  status=$?
  err=$(cat "$errors")
}
# A refused command line: status 2, nothing on standard output, one line on standard error
# that contains `expected`, and nothing made in the caller's folder or the tree.
refused() {
  local expected=$1 script=$2
  shift 2
  local before after
  before=$(cd "$work" && find . | sort)
  run "$script" "$@"
  after=$(cd "$work" && find . | sort)
  local what="$script $*"
  [ "$status" -eq 2 ] || failed "$what: exit status $status, expected 2 ($err)"
  [ -z "$out" ] || failed "$what: printed on standard output: $out"
  [ "$(wc -l <<<"$err")" -eq 1 ] || failed "$what: not one line on standard error: $err"
  [[ "$err" == *"$expected"* ]] || failed "$what: said '$err', expected '$expected'"
  [ "$before" = "$after" ] || failed "$what: changed files: $(diff <(echo "$before") <(echo "$after"))"
}

# scripts/package.sh: every option checked, folders from the caller's folder.
refused "-j needs a whole number from 1 to 9999, not '0'" package.sh -j 0
refused "--jobs needs a whole number from 1 to 9999, not 'abc'" package.sh --jobs abc
refused "--jobs needs a whole number from 1 to 9999, not '-3'" package.sh --jobs=-3
refused "-j needs a number" package.sh -j
refused "-b needs a folder" package.sh -b
refused "-b needs a folder" package.sh -b ""
refused "-o needs a folder, not the option '-j'" package.sh -o -j 2
refused "--dist needs a value" package.sh --dist=
refused "unknown option '--bogus'" package.sh --bogus
refused "takes no arguments, only options: 'dist'" package.sh dist
refused "-o $caller/a-file is a file, not a folder" package.sh -o a-file
refused "--dist $caller/a-file/out: $caller/a-file is a file" package.sh --dist a-file/out
refused "-b $caller/full is neither empty nor a package build folder" package.sh -b full
refused "--build-dir $caller/a-file is neither empty" package.sh --build-dir=a-file
[ -e "$caller/full/keep" ] || failed "package.sh -b full removed the folder's file"
# An output folder that cannot be made is refused before the build folder is made.
refused "-o /proc/no-such/dist cannot be written" package.sh -b new-build -o /proc/no-such/dist

run package.sh --help
[ "$status" -eq 0 ] && [[ "$out" == "Usage: scripts/package.sh"* ]] ||
  failed "package.sh --help: exit $status, printed '$out' ($err)"
run package.sh --check-source
[ "$status" -eq 0 ] && [ "$out" = "commit $(printf '%040d' 0) of 2023-11-14 22:13:20 UTC, from the source archive unpacked in $(cd "$tree" && pwd -P)" ] ||
  failed "package.sh --check-source: exit $status, printed '$out' ($err)"

# scripts/test.sh: --help is the usage, with the settings it takes; wrong options and
# settings are refused before anything runs.
run test.sh --help
[ "$status" -eq 0 ] || failed "test.sh --help: exit status $status ($err)"
for said in "Usage: scripts/test.sh" "--jobs N" ORV_FUZZ_SECONDS ORV_FUZZ_WORKERS ORV_EXPLORE_WORKERS; do
  [[ "$out" == *"$said"* ]] || failed "test.sh --help does not say '$said': $out"
done
[[ "$out" != *"===="* ]] || failed "test.sh --help ran a step: $out"
refused "unknown option '--bogus'" test.sh --bogus
refused "takes no arguments, only options: 'native'" test.sh native
refused "-j needs a whole number from 1 up, not '0'" test.sh -j 0
refused "-j needs a number" test.sh -j
ORV_FUZZ_SECONDS=soon refused "ORV_FUZZ_SECONDS needs a whole number from 1 up, not 'soon'" test.sh
ORV_EXPLORE_WORKERS=0 refused "ORV_EXPLORE_WORKERS needs a whole number from 1 up" test.sh

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "script options: every case passed"
