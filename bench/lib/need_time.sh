# Sourced by benchmarks that read peak memory from GNU time: installs it
# when missing.
if [ ! -x /usr/bin/time ]; then
  echo "$(basename "$0" .sh): installing time" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-upgrade time >/dev/null
fi
