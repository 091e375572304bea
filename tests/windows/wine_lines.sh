# What wine itself writes on standard error, as a grep pattern. Source it, then:
#   without_wine_lines FILE
# wine's own lines are its debug channels, with a thread number ("0024:err:module:...") or,
# before a thread is set up, without one ("err:virtual:virtual_alloc_first_teb wine: failed to
# map the shared user data: c0000018"); its loader's ("wine: ...", "preloader: ..."); its
# server's ("wineserver: ...", "wine client error:...").
WINE_LINE='^\([0-9a-f]\{4\}:\)\?\(err\|fixme\|warn\|trace\):\|^wine: \|^wine client error:\|^wineserver: \|^preloader: '

# without_wine_lines FILE: takes wine's own lines out of FILE.
without_wine_lines() {
  LC_ALL=C sed -i "/$WINE_LINE/d" "$1" # unlike grep, keeps a last line without its newline
}
