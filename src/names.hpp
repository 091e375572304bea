#ifndef PSIDMV_NAMES_HPP
#define PSIDMV_NAMES_HPP

#include <stddef.h>

/// The rules of a platform's file names. Every style is compiled on every host, so that the
/// rules of each can be tested anywhere.
enum class path_style {
  posix,   ///< "/" separates directories
  windows, ///< "/", "\\" and ":" separate, and device names name devices
};

#ifdef _WIN32
constexpr path_style HOST_STYLE = path_style::windows;
#else
constexpr path_style HOST_STYLE = path_style::posix;
#endif

/// @returns true if `c` separates directories (or, on Windows, a drive or stream) in `style`.
bool is_separator(char c, path_style style) noexcept;

/// @returns true if the `size` bytes at `name` name a device wherever they stand in `style`: on
/// Windows CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a
/// superscript one, two or three (U+00B9, U+00B2, U+00B3, in UTF-8), in any case, with any
/// extension and with blanks before it. Never on POSIX.
bool is_device_name(const char *name, size_t size, path_style style) noexcept;

/// @returns true if the `size` bytes at `name` can only name an entry of the current directory in
/// `style`: they hold no separator and are no device name.
bool is_entry_name(const char *name, size_t size, path_style style) noexcept;

#endif
