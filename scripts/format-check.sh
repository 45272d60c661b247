#!/usr/bin/env bash
# Checks that the C++ sources of the tree (*.cpp, *.h, tracked or new) are
# formatted as .clang-format says, with clang-format 14.
#   scripts/format-check.sh          names each file that differs; exits 1 if any does
#   scripts/format-check.sh --fix    reformats those files in place
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n $format ]] || { echo "format-check.sh: clang-format 14 not found (scripts/setup.sh installs it)" >&2; exit 1; }

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
if [[ ${1:-} == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$format" -i --style=file
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  [[ -f $file ]] || continue
  if ! "$format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if ((${#unformatted[@]})); then
  printf '%s\n' "${unformatted[@]}" | sed 's/^/not formatted: /' >&2
  echo "format-check.sh: ${#unformatted[@]} files differ from .clang-format; bash scripts/format-check.sh --fix reformats them" >&2
  exit 1
fi
echo "format-check.sh: ${#files[@]} files formatted"
