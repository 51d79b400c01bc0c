#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so
# every end-to-end test gets its own 127.0.0.1:8888.
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
