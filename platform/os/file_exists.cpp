// xnOSDoesFileExist: whether a path names anything (file, directory or
// other), following symbolic links.
#include <sys/stat.h>

#include <cerrno>

#include "framework/telvaro.h"

// `exists` is set on success only. A dangling symbolic link does not exist.
// StatusOsFileStatFailed when stat fails for another reason than ENOENT or
// ENOTDIR (EACCES, ELOOP, ENAMETOOLONG...).
extern "C" XnStatus xnOSDoesFileExist(const char* path, XnBool* exists) {
  if (path == nullptr || exists == nullptr) return StatusNullArgument;
  struct stat info {};
  if (::stat(path, &info) == 0) {
    *exists = 1;
    return StatusOk;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    *exists = 0;
    return StatusOk;
  }
  return StatusOsFileStatFailed;
}
