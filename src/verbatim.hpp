#ifndef PSIDMV_VERBATIM_HPP
#define PSIDMV_VERBATIM_HPP

#include <stddef.h>

/// Windows' path rules, as psidmv applies them before any file call. Compiled on every host, so
/// that they are tested on every host; only Windows calls them.
///
/// Windows' own reading of a path ("Z:\tunes\tune.sid.") drops the dots and blanks that end its
/// last component, names a device wherever a device name stands, and refuses a path of more than
/// MAX_PATH (260) units: psidmv would open or rename another file than the one named, or none.
/// A path in the extended form ("\\?\Z:\tunes\tune.sid.") is handed to the file system as it is.

/// The most bytes that verbatim_path adds to those of `path` and `current`.
constexpr size_t VERBATIM_GROWTH = 10;

/// @returns the drive letter of `path` if it names a directory relative to a drive's own current
/// directory ("Z:tune.sid", "z:"), else 0.
char drive_relative(const char *path) noexcept;

/// Writes at `out` the full path of the WTF-8 `path` in the extended form that Windows hands to
/// the file system unchanged: the full path as Windows makes it of `path` and `current` (runs of
/// "\" and "/" made one "\", "." and ".." components resolved without leaving the root, a lone
/// dot that ends a directory's component dropped), but with the last component kept exactly as
/// given, trailing dots and blanks included; then prefixed "\\?\", or "\\?\UNC\" in place of the
/// "\\" of "\\server\share". A path that begins "\\?\" or "\\.\" (either separator) or with the NT
/// prefix "\??\" is copied as it is. `current` is a full path (a drive's, a share's or in the
/// extended form itself, "\\?\" or "\??\") as Windows keeps it, whose components are used as
/// they are, a dot that ends one included: only the user's own path is read as Windows reads it.
/// It is the current directory of the drive that `path` names where drive_relative gives one,
/// else the process's current directory. `out` has room for both lengths and VERBATIM_GROWTH more.
/// @returns the count of bytes written, not counting the zero that ends them.
size_t verbatim_path(const char *path, const char *current, char *out) noexcept;

/// @returns true if the last component of the WTF-8 `path` holds a ":" (one that a drive's root
/// does not take), other than a "::$DATA" that ends it: on NTFS such a path names a stream of a
/// file ("tune.sid:s"), not a file, and a stream is no tune to rename.
bool names_stream(const char *path) noexcept;

#endif
