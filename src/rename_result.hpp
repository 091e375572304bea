#ifndef PSIDMV_RENAME_RESULT_HPP
#define PSIDMV_RENAME_RESULT_HPP

/// What a rename came to: the answer of rename_no_replace (rename.hpp) and of its third way
/// (reserve.hpp).
enum rename_outcome {
  RENAME_DONE, ///< `from` now has the name `to`
  /// `to` already named the same file as `from`, or names it but for case where case folds;
  /// nothing was changed. (Windows' move onto another name of the same file may instead succeed,
  /// changing nothing, and give RENAME_DONE.)
  RENAME_SAME_FILE,
  RENAME_REFUSED, ///< nothing was renamed; `error` says why
};

struct rename_result {
  rename_outcome outcome;
  int error; ///< for RENAME_REFUSED, the errno value: EEXIST if `to` names another entry
};

#endif
