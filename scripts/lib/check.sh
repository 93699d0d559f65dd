# The verdicts of the shell tests and of the scripts that check as they go: a failed check ends
# the script at once with status 1 and its message on standard error; a passed one is said on
# standard output. Sourced by scripts. Before a failure a script may set
#   fail_prefix   what leads the message ("FAIL: " unless set; a script that is not a test names
#                 itself there)
#   fail_context  a function whose output follows the message: what the script saw when the check
#                 failed (a terminal's screen, say)

# fail MESSAGE...: the check failed; the script ends with status 1.
fail() {
  echo "${fail_prefix-FAIL: }$*" >&2
  if declare -F fail_context >/dev/null; then fail_context >&2 || true; fi
  exit 1
}

# ok MESSAGE...: the check passed.
ok() { echo "ok: $*"; }
