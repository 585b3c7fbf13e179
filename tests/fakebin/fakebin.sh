# Shared by the stand-ins for macOS tools in this folder (sourced, not run).
#
#   DURE_FAKEBIN_LOG   a file that gets one line per call: the tool's name and its arguments,
#                      tab-separated. A tool that reads standard input saves it whole in
#                      "$DURE_FAKEBIN_LOG.<tool>.stdin".
#   DURE_FAKEBIN_FAIL  space-separated tool names: "<tool>" exits 1 after doing its work,
#                      "<tool>:noread" exits 1 at once, before reading its input.

fake_record() {
  [ -n "${DURE_FAKEBIN_LOG:-}" ] || return 0
  line=$1
  shift
  for arg in "$@"; do
    line="$line	$arg"
  done
  printf '%s\n' "$line" >>"$DURE_FAKEBIN_LOG"
}

# fake_fails TOOL [MODE]: true when DURE_FAKEBIN_FAIL asks TOOL to fail that way.
fake_fails() {
  want=$1${2:+:$2}
  for entry in ${DURE_FAKEBIN_FAIL:-}; do
    [ "$entry" = "$want" ] && return 0
  done
  return 1
}

# fake_save_stdin TOOL: keeps what the tool was given on standard input.
fake_save_stdin() {
  if [ -n "${DURE_FAKEBIN_LOG:-}" ]; then
    cat >"$DURE_FAKEBIN_LOG.$1.stdin"
  else
    cat >/dev/null
  fi
}
