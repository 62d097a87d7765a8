#!/usr/bin/env bash
# Checks that every C++ source and header of the project is in the one format of
# .clang-format; lists the files that are not and fails. With --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run --Werror)
case "${1:-}" in
  "") ;;
  --fix) mode=(-i) ;;
  *) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac

mapfile -d '' files < <(find . -path ./build -prune -o -path ./dist -prune -o -path ./out -prune \
  -o -path ./.git -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
clang-format "${mode[@]}" "${files[@]}"
