# Shared by the benches that feed real SQL clients (session.sh,
# registry.sh): sourced after the caller has set $root and $work.

# The PostgreSQL server may run as another user (pg-server.sh as root).
chmod 755 "$work"
pgdir=
cleanup() {
  [[ -z $pgdir ]] || "$root/scripts/db/pg-server.sh" stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Microseconds of one run of a command (output discarded; a failure stops
# all). Each run waits until the files the run before wrote are older than
# the racy window, within which their times cannot tell a change and kxr2
# reads them instead: runs one right after another are not what the rows
# compare.
time_once() {
  local start end
  sleep 1.5
  start=$(date +%s%N)
  if ! "$@" >/dev/null 2>"$work/err"; then
    echo "failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# The median of microsecond values, one a line, in seconds.
median() { sort -n | awk '{a[NR]=$1} END {m=a[int((NR+1)/2)]; printf "%.3f", m/1000000}'; }
