// psidmv: renames a PSID tune file after the title in its header.

#include "message.hpp"
#include "names.hpp"
#include "platform.hpp"
#include "psid_probe.hpp"
#include "rename.hpp"
#include "version.hpp"

#include <string.h>

namespace {

// The version, once for each command that reads one out of a binary: SCCS's `what` (after "@(#)"),
// RCS's `ident` (a "$Id: ... $" keyword) and AmigaOS's `version` (after "$VER: ", as
// version.revision with the date as dd.mm.yy). One array holds the three, each ended by a zero
// byte, so that `strings` shows each on a line of its own. Nothing reads it, so `used` keeps it
// through optimisation, and main names it (below) so that section garbage collection keeps it;
// strip leaves data alone.
[[gnu::used]] const char VERSION_TAG[] =
    "@(#)psidmv " PSIDMV_FULL_VERSION "\0"
    "$Id: psidmv " PSIDMV_FULL_VERSION " " PSIDMV_RELEASE_DAY " $\0"
    "$VER: psidmv " PSIDMV_VERSION " (" PSIDMV_RELEASE_DATE ")";

constexpr char USAGE_TAIL[] = " psidsong.dat \n"
                              " psidmv (c) 2026 the psidmv authors \n"
                              " Report problems to whoever gave you psidmv \n";

constexpr char TARGET_SUFFIX[] = ".dat";

} // namespace

int main(int argc, char **argv) {
  asm volatile("" : : "r"(VERSION_TAG)); // no instruction, only a reference to the tag
  // Windows hands main its arguments through the ANSI code page, which turns what it cannot
  // express into look-alikes (an Omega into an O): a path would name another file. The platform
  // gives them as they were written.
  argv = sys.arguments(&argc, argv);
  if (argc != 2) {
    const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "psidmv";
    write_error(" Usage: ", name, USAGE_TAIL);
    return 1;
  }
  const char *path = argv[1];

  const probe_result probe = probe_psid_title(path);
  switch (probe.outcome) {
  case PROBE_OPEN_FAILED:
    write_error("Unable to open file: ", path, "\n");
    return 1;
  case PROBE_NOT_PSID:
    write_error("Not a real playsid file: ", path, " \n");
    return 2;
  case PROBE_TITLE_PLACEHOLDER:
    write_error("Real name unknown for: ", path, "\n");
    return 1;
  case PROBE_TITLE_FOUND:
    break;
  }

  // The title's bytes, as the names of this platform take them.
  char target[PROBE_TITLE_MAX * TITLE_TEXT_GROWTH + sizeof TARGET_SUFFIX];
  const size_t text_size = title_text(probe.title, probe.title_size, HOST_STYLE, target);
  memcpy(target + text_size, TARGET_SUFFIX, sizeof TARGET_SUFFIX);
  const size_t target_size = text_size + sizeof TARGET_SUFFIX - 1;

  // A name with a separator would move the file into another directory, and a device name would
  // move it onto a device: neither is tried. The title is never echoed, because its bytes come
  // from the file and could drive a terminal.
  const rename_outcome outcome = is_entry_name(target, target_size, HOST_STYLE)
                                     ? rename_no_replace(path, target).outcome
                                     : RENAME_REFUSED;
  switch (outcome) {
  case RENAME_DONE:
  case RENAME_SAME_FILE: // the file already had its name, which is what was asked
    return 0;
  case RENAME_REFUSED:
    break;
  }
  write_error("Unable to rename file: ", path, "\n");
  return 1;
}
