#!/usr/bin/env bash
# Starts or stops wine for the tests of a Windows build.
#   wine_server.sh start|stop WINE
# The first start makes wine's prefix and leaves helper processes running, which would hold the
# output pipe of whichever test started them open. So wine is started once, before the tests,
# with its output off any pipe, and its server kept running until they end.
set -u
action=$1 wine=$2
server=$(dirname "$wine")/wineserver
case $action in
  start)
    "$server" -p </dev/null >/dev/null 2>&1
    WINEDEBUG=-all "$wine" wineboot --init </dev/null >/dev/null 2>&1
    WINEDEBUG=-all "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    echo "wine is ready"
    ;;
  stop) "$server" -k </dev/null >/dev/null 2>&1 || true ;;
esac
