#!/bin/sh
# Runs one venue screen test under an X display of its own (support/with-display), 2880x1000, that
# GDK sees as two monitors side by side: "LEFT" 1600x1000 at 0,0 (primary) and "RIGHT" 1280x720 at
# 1600,0 (tests/support/fake_monitors.c says why and how). Usage: two_monitors.sh LIBRARY TEST [ARG...]
library=$1
shift
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
heads=$(mktemp)
trap 'rm -f "$heads"' EXIT
printf 'LEFT 1600x1000+0+0\nRIGHT 1280x720+1600+0\n' > "$heads"
QV_TEST_HEADS_FILE=$heads QV_XVFB_SCREEN=2880x1000x24 "$(dirname "$0")/../../support/with-display" env LD_PRELOAD="$library" "$@"
