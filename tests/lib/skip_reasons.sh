#!/usr/bin/env bash
# Prints each test that reported itself skipped in the run that has just ended, with the reason
# it gave (its line "skip: REASON"), so that a plain run says why, not only `ctest -V`. CTest
# runs it in the build folder after the tests (CTEST_CUSTOM_POST_TEST), while its log of the run
# is still LastTest.log.tmp. It never fails: it only reports.
log=Testing/Temporary/LastTest.log.tmp
[ -f "$log" ] || log=Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
  /^skip: / { print "skipped " name ": " substr($0, 7) }' "$log" | sort -u
exit 0
