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

/// The most bytes that title_text makes of one title byte.
constexpr size_t TITLE_TEXT_GROWTH = 3;

/// Writes at `out` the text that the `size` title bytes at `title` stand for in `style`'s names,
/// whatever the machine's code page or locale. On POSIX, names are bytes: the title's bytes
/// themselves. On Windows, names are characters: each byte is the Windows-1252 character it
/// stands for, as the format's text is written (the five bytes that Windows-1252 leaves
/// undefined, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, stand for the C1 controls of their value, as in
/// Latin-1), written in UTF-8. `out` has room for TITLE_TEXT_GROWTH bytes a title byte.
/// @returns the count of bytes written.
size_t title_text(const char *title, size_t size, path_style style, char *out) noexcept;

/// @returns true if the `size` bytes at `name` name a device wherever they stand in `style`: on
/// Windows CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a
/// superscript one, two or three (U+00B9, U+00B2, U+00B3, in UTF-8), in any case, with any
/// extension and with blanks before it. Never on POSIX.
bool is_device_name(const char *name, size_t size, path_style style) noexcept;

/// @returns true if the `size` bytes at `name` can only name an entry of the current directory in
/// `style`: they hold no separator and are no device name.
bool is_entry_name(const char *name, size_t size, path_style style) noexcept;

/// @returns true if a file system that takes the third way may keep the entry name `name` under
/// another name than these bytes: then the third way looks for the reservation in the listing of
/// its directory. False where every such file system keeps the name byte for byte or refuses it:
/// a name of ASCII letters, digits, blanks and the punctuation `!#$&'()+,-.;=[]^_\`{}~`, that
/// neither starts with a blank or a dot nor has one at the end of the name or just before its
/// last dot.
bool name_may_change(const char *name) noexcept;

/// @returns true if `name` (zero-ended) is plain text: valid UTF-8 (no overlong form, no
/// surrogate, nothing beyond U+10FFFF) that holds no C0 control nor DEL.
bool plain_text(const char *name) noexcept;

#endif
