# shellcheck shell=bash
# The real framework around our driver, for the end-to-end run (tests/e2e/run)
# and the demo (scripts/demo). Sourced, not run. Every wait polls for its state
# against a deadline on the monotonic clock.
#
#   e2e_init BUILD_DIR      scratch folder, programs of the release tree
#   e2e_start_bus           private system bus (stock policy) + polkitd
#   e2e_write_config        biometric-drivers.conf, ukui-biometric.conf, the driver's JSON
#   e2e_start_daemon        emulated module + biometric-authenticationd in the namespace
#   bio METHOD SIG ARGS...  one call of the daemon's D-Bus interface (busctl's output)
#   emu REQUEST             one request to the harness ("finger A good:x", "unplug A"...)
#   e2e_stop                stops what was started, by process id, and removes the scratch folder

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_DAEMON=/usr/lib/biometric-authentication/biometric-authenticationd
E2E_POLKITD=/usr/lib/polkit-1/polkitd
E2E_MODULE=A
E2E_BUS_PID=""
E2E_POLKIT_PID=""
E2E_HARNESS_PID=""
E2E_SCRATCH=""

# Centiseconds since boot: a monotonic clock for deadlines.
e2e_now() {
  local up
  read -r up _ </proc/uptime
  echo $((10#${up%.*} * 100 + 10#${up#*.}))
}

# e2e_wait SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# fails once SECONDS have passed.
# E2E_WAIT_CAP, when set, shortens every wait to that many seconds.
e2e_wait() {
  local seconds=$1
  if [ -n "${E2E_WAIT_CAP:-}" ] && [ "$E2E_WAIT_CAP" -lt "$seconds" ]; then seconds=$E2E_WAIT_CAP; fi
  local limit=$(($(e2e_now) + seconds * 100))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(e2e_now)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}

e2e_die() {
  echo "e2e: $*" >&2
  exit 1
}

e2e_init() {
  E2E_BUILD=$(cd "$1" && pwd)
  E2E_DRIVER=$E2E_BUILD/libbrintavel-k730r.so
  E2E_HARNESS=$E2E_BUILD/bv-emulator-harness
  E2E_SINK=$E2E_BUILD/bv-syslog-sink
  E2E_LOGIN=$E2E_BUILD/bv-login-manager
  E2E_JSON=$E2E_BUILD/data/brintavel-k730r.json
  local f
  for f in "$E2E_DRIVER" "$E2E_HARNESS" "$E2E_SINK" "$E2E_LOGIN" "$E2E_JSON" "$E2E_DAEMON" "$E2E_POLKITD"; do
    [ -e "$f" ] || e2e_die "missing $f"
  done
  # The device name is the section name of biometric-drivers.conf; the module
  # takes the first USB ids the configuration admits.
  E2E_DEVICE=$(sed -n 's/.*"device_name":[[:space:]]*"\([^"]*\)".*/\1/p' "$E2E_JSON" | head -n 1)
  E2E_VID=$(sed -n 's/.*"vid":[[:space:]]*"\([0-9A-Fa-f]*\)".*/\1/p' "$E2E_JSON" | head -n 1)
  E2E_PID=$(sed -n 's/.*"pid":[[:space:]]*"\([0-9A-Fa-f]*\)".*/\1/p' "$E2E_JSON" | head -n 1)
  if [ -z "$E2E_DEVICE" ] || [ -z "$E2E_VID" ] || [ -z "$E2E_PID" ]; then e2e_die "cannot read $E2E_JSON"; fi
  E2E_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/bv-e2e.XXXXXX")
  chmod 755 "$E2E_SCRATCH"  # polkitd drops to its own user before it connects to the bus socket
  mkdir -p "$E2E_SCRATCH/etc/extra.conf.d" "$E2E_SCRATCH/var" "$E2E_SCRATCH/run/0"
  E2E_SYSLOG=$E2E_SCRATCH/syslog
  : >"$E2E_SYSLOG"
}

e2e_bus_has() {  # e2e_bus_has NAME: the name has an owner on the private bus
  busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s "$1" 2>/dev/null |
    grep -qx 'b true'
}

e2e_start_bus() {
  sed "s#@SOCKET@#$E2E_SCRATCH/bus.sock#" "$E2E_DIR/system-bus.conf.in" >"$E2E_SCRATCH/bus.conf"
  dbus-daemon --config-file="$E2E_SCRATCH/bus.conf" --nofork --nopidfile >"$E2E_SCRATCH/dbus.log" 2>&1 &
  E2E_BUS_PID=$!
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$E2E_SCRATCH/bus.sock"
  e2e_wait 20 test -S "$E2E_SCRATCH/bus.sock" || e2e_die "the private bus did not come up: $(cat "$E2E_SCRATCH/dbus.log")"
  e2e_wait 20 e2e_bus_has org.freedesktop.DBus || e2e_die "the private bus does not answer"
  # polkitd authorizes callers that are root (Enroll, Clean and Rename ask it).
  "$E2E_POLKITD" --no-debug >"$E2E_SCRATCH/polkitd.log" 2>&1 &
  E2E_POLKIT_PID=$!
  e2e_wait 30 e2e_bus_has org.freedesktop.PolicyKit1 || e2e_die "polkitd did not come up: $(cat "$E2E_SCRATCH/polkitd.log")"
}

e2e_write_config() {
  cp "$E2E_JSON" "$E2E_SCRATCH/etc/extra.conf.d/$E2E_DEVICE.json"
  printf '[%s]\nEnable=true\nDriver=%s\n' "$E2E_DEVICE" "$E2E_DRIVER" >"$E2E_SCRATCH/etc/biometric-drivers.conf"
  sed "s/^DefaultDevice=.*/DefaultDevice=$E2E_DEVICE/" "$E2E_DIR/ukui-biometric.conf" >"$E2E_SCRATCH/etc/ukui-biometric.conf"
}

# The emulated module under the harness, the daemon as the harness's child,
# both in the namespace with /dev/log collected into $E2E_SYSLOG.
e2e_start_daemon() {
  # The harness's umockdev testbed folder goes into the scratch folder too.
  TMPDIR=$E2E_SCRATCH "$E2E_DIR/namespace" "$E2E_SCRATCH" daemon --syslog "$E2E_SINK" "$E2E_SYSLOG" -- \
    "$E2E_HARNESS" --control "$E2E_SCRATCH/harness.sock" \
    --module "name=$E2E_MODULE,vid=0x$E2E_VID,pid=0x$E2E_PID" -- "$E2E_DAEMON" \
    >"$E2E_SCRATCH/daemon.log" 2>&1 &
  E2E_HARNESS_PID=$!
  e2e_wait 30 test -S "$E2E_SCRATCH/harness.sock" || e2e_die "the harness did not start: $(cat "$E2E_SCRATCH/daemon.log")"
  e2e_wait_daemon
}

e2e_wait_daemon() {
  e2e_wait 30 e2e_bus_has org.ukui.Biometric || e2e_die "the daemon did not come up: $(tail -n 20 "$E2E_SCRATCH/daemon.log")"
}

emu() {
  "$E2E_HARNESS" --control "$E2E_SCRATCH/harness.sock" --send "$*"
}

bio() {
  local method=$1
  shift
  busctl --system --timeout=60 call -- org.ukui.Biometric /org/ukui/Biometric org.ukui.Biometric "$method" "$@"
}

# The same call with its reply as JSON.
bioj() {
  local method=$1
  shift
  busctl --system --json=short --timeout=60 call -- org.ukui.Biometric /org/ukui/Biometric org.ukui.Biometric "$method" "$@"
}

# The framework's id of our driver (-1 when the daemon did not load it).
e2e_driver_id() {
  bioj GetDrvList | jq -r --arg name "$E2E_DEVICE" '[.data[1][] | .data | select(.[1] == $name) | .[0]][0] // -1'
}
# The number of devices the driver offers.
e2e_device_count() {
  bioj GetDevList | jq -r --arg name "$E2E_DEVICE" '[.data[1][] | .data | select(.[1] == $name) | .[4]][0] // 0'
}
e2e_device_count_is() { [ "$(e2e_device_count)" = "$1" ]; }
# e2e_features UID: "uid/index/name" of each feature of our driver (DRV), sorted, on one line.
e2e_features() {
  bioj GetFeatureList iiii "$DRV" "$1" 0 -1 | jq -r '.data[1][] | .data | "\(.[0])/\(.[3])/\(.[4])"' | sort | paste -sd ' '
}
# e2e_press LABEL [COUNT]: the next COUNT captures of the module see that finger, and nothing else.
e2e_press() {
  local i
  emu clear-fingers "$E2E_MODULE" >/dev/null
  for ((i = 0; i < ${2:-1}; i++)); do emu finger "$E2E_MODULE" "good:$1" >/dev/null; done
}

# e2e_stop_pid PID SECONDS: SIGTERM, a wait with a deadline, then SIGKILL.
e2e_stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  e2e_wait "$2" e2e_gone "$pid" || kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

e2e_gone() {
  ! kill -0 "$1" 2>/dev/null
}

e2e_stop() {
  # The harness stops the daemon (its child) first; polkitd and the bus last.
  e2e_stop_pid "$E2E_HARNESS_PID" 10
  e2e_stop_pid "$E2E_POLKIT_PID" 5
  e2e_stop_pid "$E2E_BUS_PID" 5
  E2E_HARNESS_PID="" E2E_POLKIT_PID="" E2E_BUS_PID=""
  if [ -n "$E2E_SCRATCH" ] && [ -z "${E2E_KEEP:-}" ]; then
    rm -rf "$E2E_SCRATCH"
  fi
}

# e2e_pam: pamtester authenticates su for root through pam_biometric, in a
# namespace with the test PAM stack over /etc/pam.d/su. bioauth needs a
# terminal (script gives it one); when it offers another try, the answer is
# "2" (cancel). Prints pamtester's verdict line.
e2e_pam() {
  local tag
  tag=$(basename "$(mktemp -u -p "$E2E_SCRATCH" pam.XXXXXX)")
  local out=$E2E_SCRATCH/$tag.out in=$E2E_SCRATCH/$tag.in pid fd
  mkfifo "$in"
  : >"$out"
  exec {fd}<>"$in"
  "$E2E_DIR/namespace" "$E2E_SCRATCH" "$tag" --bind "$E2E_DIR/pam-su" /etc/pam.d/su -- \
    script -qec 'pamtester su root authenticate' /dev/null <"$in" >"$out" 2>&1 &
  pid=$!
  e2e_wait 60 grep -q -e 'pamtester: ' -e 'Choose the option' "$out"
  if ! grep -q 'pamtester: ' "$out" && grep -q 'Choose the option' "$out"; then
    printf '2\n' >&"$fd"
  fi
  e2e_wait 30 e2e_gone "$pid" || e2e_stop_pid "$pid" 1
  wait "$pid" 2>/dev/null
  exec {fd}>&-
  tr -d '\r' <"$out" | grep -o 'pamtester: .*' | head -n 1
}
