#ifndef PSIDMV_MESSAGE_HPP
#define PSIDMV_MESSAGE_HPP

/// Writes `head`, `path` and `tail` to standard error as one message, in one call where it fits.
/// Where standard error is a terminal, each control byte of `path` (below 0x20, and 0x7F) is
/// shown as a backslash and three octal digits ("\033" for ESC), so that a file name cannot drive
/// the terminal; into a file or a pipe the path goes byte for byte. Short and interrupted writes
/// are resumed. @returns true if all of it was written.
bool write_error(const char *head, const char *path, const char *tail) noexcept;

#endif
