#ifndef PSIDMV_MESSAGE_HPP
#define PSIDMV_MESSAGE_HPP

/// Writes `head`, `path` and `tail` to standard error as one message, in one call where it fits.
/// Into a file or a pipe the path goes byte for byte. Where standard error is a terminal, the path
/// is shown so that it cannot drive the terminal and so that what shows maps back to one path:
/// valid UTF-8 text as it is, but each control byte (below 0x20, and 0x7F), each byte of a C1
/// control (U+0080 to U+009F) and each byte that is no part of valid UTF-8 as a backslash and
/// three octal digits ("\033" for ESC, "\302\233" for U+009B), and a backslash as two. Short
/// and interrupted writes are resumed; after a failed write nothing more is written.
/// @returns true if all of it was written.
bool write_error(const char *head, const char *path, const char *tail) noexcept;

#endif
