// Darwin's errno values, for a build of src/rename.cpp on this host that reads its tables as
// macOS does (darwin_errno_test.cpp): forced in before anything else (-include), it defines every
// errno value that rename.cpp names as Darwin's <sys/errno.h> does. CI checks each against the
// macOS headers that the macOS builds compile with (.ci/run).
#ifndef PSIDMV_DARWIN_ERRNO_HPP
#define PSIDMV_DARWIN_ERRNO_HPP

#include <errno.h>

#undef EPERM
#define EPERM 1
#undef ENOENT
#define ENOENT 2
#undef EINTR
#define EINTR 4
#undef EACCES
#define EACCES 13
#undef EBUSY
#define EBUSY 16
#undef EEXIST
#define EEXIST 17
#undef EXDEV
#define EXDEV 18
#undef ENOTDIR
#define ENOTDIR 20
#undef EINVAL
#define EINVAL 22
#undef ENOSPC
#define ENOSPC 28
#undef EROFS
#define EROFS 30
#undef EMLINK
#define EMLINK 31
#undef ENOTSUP
#define ENOTSUP 45
#undef ELOOP
#define ELOOP 62
#undef ENAMETOOLONG
#define ENAMETOOLONG 63
#undef EDQUOT
#define EDQUOT 69
#undef ENOSYS
#define ENOSYS 78
#undef EILSEQ
#define EILSEQ 92
#undef EOPNOTSUPP
#define EOPNOTSUPP 102

#endif
