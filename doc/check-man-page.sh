#!/bin/sh
# Renders the manual page named as the argument with groff, all warnings on; any warning or
# error fails. Without groff it exits 77, which the ManPage test reports as skipped.
page=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "groff not found: the manual page is not checked (apt-get install groff-base)"
  exit 77
fi
messages=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$messages" ]; then
  printf '%s\n' "$messages"
  exit 1
fi
# The page must also say something: an empty rendering means a broken macro package.
lines=$(LC_ALL=C.UTF-8 groff -man -Tutf8 "$page" 2>/dev/null | wc -l)
if [ "$lines" -lt 100 ]; then
  echo "the page renders to only $lines lines"
  exit 1
fi
echo "$page renders without warnings ($lines lines)"
