#!/usr/bin/env bash
# The manual page and --help name the same options with the same arguments, the
# page's version is the program's, and groff reads the page without a warning.
# Usage: check-man-page.sh VARDENO PAGE
set -euo pipefail
bin=$1
page=$2

# ".B \-\-config \fIDIR\fR" after ".TP" in OPTIONS -> "--config DIR"
man_options=$(awk '/^\.SH / { options = ($2 == "OPTIONS") }
  options && prev == ".TP" && /^\.B / { print } { prev = $0 }' "$page" |
  sed -e 's/^\.B //' -e 's/\\-/-/g' -e 's/\\f[BIR]//g' | sort)
# "  --config <DIR>    Keep the ..." -> "--config DIR"
help_options=$("$bin" --help | grep -E '^ +-' | sed -E -e 's/^ +//' -e 's/  .*//' -e 's/[<>]//g' | sort)
if [ "$man_options" != "$help_options" ]; then
  echo "the manual page and --help differ (< page, > --help):" >&2
  diff <(echo "$man_options") <(echo "$help_options") >&2 || true
  exit 1
fi

version=$("$bin" --version)
grep -q "^\.TH VARDENO 1 \"[0-9-]*\" \"$version\"" "$page" ||
  { echo "the page's .TH does not say '$version'" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings" >&2; exit 1; }
echo "options: $(echo $help_options)"
