# Shell helpers for runs in a real 80 x 25 terminal: a detached tmux server of our own (its own
# socket in TMUX_TMP, ended and removed by tmux_stop), one window whose shell is fresh, screen reads
# and key presses.
# Waits poll for the awaited condition and fail only when it has not come within the time-out.
# Sourced by scripts; they set TMUX_TMP (a scratch folder) first.

# A server's socket outlives the server; in the scratch folder it goes with it.
TMUX_SOCKET="$TMUX_TMP/tmux.sock"

tmux_cmd() { LC_ALL=C.UTF-8 tmux -u -S "$TMUX_SOCKET" -f /dev/null "$@"; }

# tmux_start DIR: a fresh shell in DIR, with only the basic environment passed on (no QELBAS_*).
tmux_start() {
  cat >"$TMUX_TMP/shell.sh" <<EOS
cd '$1' || exit 1
exec env -i HOME="\$HOME" PATH="$PATH" TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile
EOS
  tmux_cmd new-session -d -s t -x 80 -y 25 "sh '$TMUX_TMP/shell.sh'"
  tmux_cmd set-option -g status off >/dev/null
}

tmux_stop() { tmux_cmd kill-server 2>/dev/null || true; rm -f "$TMUX_SOCKET"; }

tmux_screen() { tmux_cmd capture-pane -p -t t; }

# tmux_type TEXT: types the text literally and presses Enter.
tmux_type() { tmux_cmd send-keys -t t -l "$1"; tmux_cmd send-keys -t t Enter; }

# tmux_keys NAME...: presses keys by tmux name (Escape, Enter, x, ...).
tmux_keys() { tmux_cmd send-keys -t t "$@"; }

# tmux_wait SECONDS TEST...: polls until the command TEST succeeds; false at the time-out.
tmux_wait() {
  local limit=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.2
  done
}

screen_has() { tmux_screen | grep -qF -- "$1"; }

# tmux_wait_text SECONDS TEXT: polls until the text is on the screen; on the time-out prints the
# screen and fails.
tmux_wait_text() {
  if ! tmux_wait "$1" screen_has "$2"; then
    echo "not on the screen after $1 s: $2" >&2
    tmux_screen >&2
    return 1
  fi
}
