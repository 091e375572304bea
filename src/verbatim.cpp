#include "verbatim.hpp"

namespace {

bool is_slash(char c) {
  return c == '\\' || c == '/';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// @returns true if `path` begins with a drive, "Z:".
bool has_drive(const char *path) {
  return is_letter(path[0]) && path[1] == ':';
}

/// @returns true if `a` begins with the bytes of `prefix`.
bool starts(const char *a, const char *prefix) {
  for (; *prefix != '\0'; ++a, ++prefix) {
    if (*a != *prefix) {
      return false;
    }
  }
  return true;
}

/// @returns true if `path` is in the extended form, "\\?\" or the NT prefix "\??\" (which
/// CreateFileW hands on as it is too), backslashes only.
bool is_extended(const char *path) {
  return starts(path, "\\\\?\\") || starts(path, "\\??\\");
}

/// @returns true if `path` begins "\\?\" or "\\.\", in either separator, or "\??\".
bool is_device_form(const char *path) {
  return is_extended(path) || (is_slash(path[0]) && is_slash(path[1]) &&
                               (path[2] == '?' || path[2] == '.') && is_slash(path[3]));
}

/// A full path under construction: its root, then each component after a "\".
class builder {
public:
  explicit builder(char *out) : out_(out) {}

  /// Writes `n` bytes of root.
  void root(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      out_[size_++] = s[i];
    }
    root_size_ = size_;
  }

  /// Adds the component of `n` bytes at `s`, or resolves it where it is "." or "..". A component
  /// that is not the last loses a lone dot that ends it, as Windows reads it.
  void component(const char *s, size_t n, bool last) {
    if (n == 1 && s[0] == '.') {
      return;
    }
    if (n == 2 && s[0] == '.' && s[1] == '.') {
      while (size_ > root_size_ && out_[size_ - 1] != '\\') {
        --size_;
      }
      if (size_ > root_size_) {
        --size_;
      }
      return;
    }
    if (!last && n >= 2 && s[n - 1] == '.' && s[n - 2] != '.') {
      --n;
    }
    out_[size_++] = '\\';
    for (size_t i = 0; i < n; ++i) {
      out_[size_++] = s[i];
    }
  }

  /// Adds every component of the current directory `s` exactly as it is: Windows made the
  /// directory full when it was set, and a dot that ends one of its components is part of a name.
  /// Only "\\" separates in the extended form, "/" too in the other.
  void current_components(const char *s, bool extended) {
    while (*s != '\0') {
      const char *end = s;
      while (*end != '\0' && *end != '\\' && (extended || *end != '/')) {
        ++end;
      }
      if (end > s) {
        out_[size_++] = '\\';
        for (; s < end; ++s) {
          out_[size_++] = *s;
        }
      }
      s = *end == '\0' ? end : end + 1;
    }
  }

  /// Adds every component of `s`, the last one as the last of the path only if `last`.
  /// @returns true if `s` ends with a separator.
  bool components(const char *s, bool last) {
    bool trailing = false;
    while (*s != '\0') {
      const char *end = s;
      while (*end != '\0' && !is_slash(*end)) {
        ++end;
      }
      if (end > s) {
        component(s, static_cast<size_t>(end - s), last && *end == '\0');
      }
      trailing = *end != '\0';
      s = *end == '\0' ? end : end + 1;
    }
    return trailing;
  }

  /// Ends the path, with a "\" where it ends in one or is a drive's root. @returns its size.
  size_t finish(bool trailing, bool drive) {
    if ((trailing && size_ > root_size_) || (drive && size_ == root_size_)) {
      out_[size_++] = '\\';
    }
    out_[size_] = '\0';
    return size_;
  }

private:
  char *out_;
  size_t size_ = 0;
  size_t root_size_ = 0;
};

/// Writes the extended root of the full path `full` ("Z:", a share's "\\server\share", or either
/// in the extended form). @returns the bytes of `full` that the root takes, and in `*drive`
/// whether it is a drive's.
size_t full_root(const char *full, builder &out, bool *drive) {
  const char *p = full;
  bool share = false;
  if (is_extended(p)) {
    p += 4;
    share = starts(p, "UNC\\");
    p += share ? 3 : 0; // the separator before the server stays, as in "\\server"
  } else if (is_slash(p[0]) && is_slash(p[1])) {
    p += 1;
    share = true;
  }
  out.root("\\\\?\\", 4);
  *drive = !share && has_drive(p);
  if (*drive) {
    out.root(p, 2);
    return static_cast<size_t>(p + 2 - full);
  }
  if (!share) {
    return static_cast<size_t>(p - full); // a volume's name, say: its components follow
  }
  // The server and the share are the root, which ".." never leaves.
  out.root("UNC", 3);
  const char *end = p;
  for (int part = 0; part < 2 && *end != '\0'; ++part) {
    const char *name = end + 1; // each name follows a separator
    end = name;
    while (*end != '\0' && !is_slash(*end)) {
      ++end;
    }
    out.root("\\", 1);
    out.root(name, static_cast<size_t>(end - name));
  }
  return static_cast<size_t>(end - full);
}

} // namespace

char drive_relative(const char *path) noexcept {
  return has_drive(path) && !is_slash(path[2]) ? path[0] : '\0';
}

size_t verbatim_path(const char *path, const char *current, char *out) noexcept {
  if (path[0] == '\0' || is_device_form(path)) {
    size_t n = 0;
    for (; path[n] != '\0'; ++n) {
      out[n] = path[n];
    }
    out[n] = '\0';
    return n;
  }
  builder full(out);
  bool drive = false;
  const char *rest = path;
  if ((is_slash(path[0]) && is_slash(path[1])) || (has_drive(path) && is_slash(path[2]))) {
    rest = path + full_root(path, full, &drive); // "\\server\share\..." or "Z:\..."
  } else {
    // Relative to the current directory: to its root alone where `path` begins with a separator,
    // after the drive where it names one.
    const char *cwd = current + full_root(current, full, &drive);
    if (has_drive(path)) {
      rest = path + 2;
    }
    if (!is_slash(rest[0])) {
      full.current_components(cwd, is_extended(current));
    }
  }
  return full.finish(full.components(rest, true), drive);
}

bool names_stream(const char *path) noexcept {
  // In the extended form only "\\" separates, and a drive's ":" ends the root, not a name.
  const bool extended = is_extended(path);
  const char *name = is_device_form(path) ? path + 4 : path;
  if (has_drive(name)) {
    name += 2;
  }
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '\\' || (!extended && *p == '/')) {
      name = p + 1;
    }
  }
  const char *colon = name;
  while (*colon != '\0' && *colon != ':') {
    ++colon;
  }
  if (*colon == '\0') {
    return false;
  }
  // "::$DATA" names the file's own unnamed stream, the file itself; NTFS takes its type in
  // either case.
  const char *data = "::$data";
  for (; *data != '\0' && lower(*colon) == *data; ++colon, ++data) {
  }
  return *data != '\0' || *colon != '\0';
}
