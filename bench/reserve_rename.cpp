// The volume's own cost of the third way, for bench/folder_growth.sh and bench/volumes.sh:
// renames the tune PATH to its title followed by ".dat" with the calls that psidmv makes on a
// volume that has neither the no-replace rename nor links (read the title; the no-replace rename
// and the link, which fail there; reserve the name by mknod; rename over the reservation), and
// nothing else: no hold on the reservation, no reading of the directory, no undo.
//   reserve_rename PATH
// Built with READ_ONCE (as read_reserve_rename), it is the least that keeps the tune on a write
// cache (rclone's writes and full modes), where the plain sequence loses it: the tune is read once,
// whole, in pieces of 64 KiB, through a descriptor open for reading and writing, which the cache
// takes in, and the title comes from that read.
// Exit status 0 if renamed, 1 if not.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef READ_ONCE
char piece[64 * 1024];
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    return 1;
  }
  const char *from = argv[1];
  char to[32 + 5] = {};
#ifdef READ_ONCE
  const int in = open(from, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    return 1;
  }
  long first = 0;
  for (long got = 0; (got = read(in, piece, sizeof piece)) > 0;) {
    if (first == 0) {
      first = got;
      for (int k = 0; k < 24; ++k) {
        to[k] = piece[22 + k];
      }
    }
  }
  close(in);
  if (first < 22 + 24) {
    return 1;
  }
#else
  const int in = open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    return 1;
  }
  char magic[4] = {};
  const long got = read(in, magic, sizeof magic);
  const long title = pread(in, to, 24, 22);
  close(in);
  if (got != 4 || title < 0) {
    return 1;
  }
#endif
  size_t size = 0;
  while (size < 24 && to[size] != '\0') {
    ++size;
  }
  to[size] = '.';
  to[size + 1] = 'd';
  to[size + 2] = 'a';
  to[size + 3] = 't';
  to[size + 4] = '\0';
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (link(from, to) == 0) {
    return unlink(from) == 0 ? 0 : 1;
  }
  struct stat tune = {};
  if (lstat(from, &tune) != 0) {
    return 1;
  }
  // The reservation as psidmv makes it where it can: never opened, so that no FUSE server sees it
  // open when the tune is renamed over it.
  if (mknodat(AT_FDCWD, to, S_IFREG | 0600, 0) != 0) {
    return 1;
  }
  return rename(from, to) == 0 ? 0 : 1;
}
