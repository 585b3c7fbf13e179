#!/bin/sh
# Fails when a program that is shipped holds the tests' update key, in either form a build could
# carry it (the Base64 of the public-key file, or the key line itself): the key's secret half is in
# the repository, so such a program would install any update anyone signs with it.
#
#   shipped_update_key.sh PROGRAM TEST_KEY.pub
set -eu
program=$1
pub=$2
file_form=$(base64 -w0 "$pub")
key_line=$(sed -n 2p "$pub")
[ -n "$key_line" ] || { echo "no key line in $pub" >&2; exit 2; }
found=$(strings -n 40 "$program" | grep -F -e "$file_form" -e "$key_line" || true)
if [ -n "$found" ]; then
  echo "$program holds the tests' update key" >&2
  exit 1
fi
echo "$program does not hold the tests' update key"
