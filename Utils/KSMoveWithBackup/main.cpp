// KSMoveWithBackup [--overwrite] [--] source target
//
// Standard output is a protocol read by the calling program: "Ok" and a newline, or a
// line that begins with "Error:". Exit code 2 means bad arguments, 1 a failed move and
// 0 success. Nothing is lost on the way: an existing target that was moved aside comes
// back when the move fails, and a move across filesystems reports success only when
// the source is really gone.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/KvError.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"

namespace {

// "--" ends the options, so does the first argument without a leading "-"; unknown
// options are ignored so that callers may pass options of newer versions.
struct Args {
  bool overwrite = false;
  const char* source = nullptr;
  const char* target = nullptr;
};

bool ParseArgs(int argc, char** argv, Args* args) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(argv[i], "--overwrite") == 0) args->overwrite = true;
  }
  if (argc - i < 2) return false;
  args->source = argv[i];
  args->target = argv[i + 1];
  return true;
}

int Fail(int code, const std::string& text) {
  printf("Error:%s\n", text.c_str());
  return code;
}

std::string ErrorText(KvError* err) {
  char* text = KvErrorToString(*err);
  std::string s = text ? text : "out of memory";
  free(text);
  KvError_Release(err);
  return s;
}

bool PathPresent(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Renames target to the first free "<target>-bakN" (N from 1 to 999). On failure the
// target is untouched, *why says what went wrong and the result is empty.
std::string MoveAside(const std::string& target, std::string* why) {
  for (unsigned long n = 1; n <= 999; ++n) {
    std::string backup = target + "-bak" + std::to_string(n);
    if (KvUtils_FileExists(backup.c_str()) || PathPresent(backup)) continue;
    KvError err = nullptr;
    if (KvUtils_RenameInSameFilesys(target.c_str(), backup.c_str(), &err) != 0) {
      *why = ErrorText(&err);
      return std::string();
    }
    return backup;
  }
  *why = "all backup names " + target + "-bak1 to " + target + "-bak999 are taken";
  return std::string();
}

// Puts a target that was moved aside back after a failed move.
void PutBack(const std::string& backup, const std::string& target) {
  if (backup.empty()) return;
  KvError err = nullptr;
  if (KvUtils_RenameInSameFilesys(backup.c_str(), target.c_str(), &err) != 0)
    fprintf(stderr, "could not put %s back: %s\n", target.c_str(), ErrorText(&err).c_str());
}

// A move across filesystems: copy, then remove the source. The copy never replaces
// anything; a partial copy of a directory is removed again, since the source still
// holds everything.
int CopyAcross(const std::string& source, const std::string& target, const std::string& backup) {
  KvError err = nullptr;
  bool isDir = KvUtils_IsDirectory(source.c_str());
  bool targetWasThere = PathPresent(target);
  int r = isDir ? KvUtils_CopyDir(source.c_str(), target.c_str(), 1, 1, 0, 1, 1, &err)
                : KvUtils_CopyFile(source.c_str(), target.c_str(), 1, &err);
  if (r != 0 || KvError_IsSet(&err)) {
    std::string why = KvError_IsSet(&err) ? ErrorText(&err) : "copy failed";
    if (isDir && !targetWasThere) {
      std::error_code ec;
      std::filesystem::remove_all(target, ec);
    }
    PutBack(backup, target);
    return Fail(1, why);
  }
  // The whole tree goes: a directory with subdirectories would otherwise stay half
  // removed.
  std::error_code ec;
  if (isDir)
    std::filesystem::remove_all(source, ec);
  else if (unlink(source.c_str()) != 0)
    ec = std::error_code(errno, std::generic_category());
  if (PathPresent(source))
    return Fail(1, "copied to " + target + " but could not remove " + source +
                       (ec ? ": " + ec.message() : std::string()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    printf("Error:too few args");
    fprintf(stderr, "too few args\n");
    return 2;
  }
  KvError err = nullptr;
  char* src = KvUtils_TrimTrailingSlash(args.source, &err);
  char* dst = src ? KvUtils_TrimTrailingSlash(args.target, &err) : nullptr;
  if (!src || !dst) {
    free(src);
    return Fail(1, ErrorText(&err));
  }
  std::string source = src, target = dst;
  free(src);
  free(dst);
  if (source.empty()) {
    printf("Error:srcFilename is empty string");
    fprintf(stderr, "srcFilename is empty string\n");
    return 2;
  }
  if (target.empty()) {
    printf("Error:destFilename is empty string");
    fprintf(stderr, "destFilename is empty string\n");
    return 2;
  }

  std::string backup;
  if (KvUtils_FileExists(target.c_str())) {
    if (args.overwrite) {
      // Removal failures surface as a failed rename below.
      if (KvUtils_IsDirectory(target.c_str())) {
        KvUtils_RmDirWithContents(target.c_str(), &err);
        KvError_Release(&err);
      } else {
        unlink(target.c_str());
      }
    } else {
      std::string why;
      backup = MoveAside(target, &why);
      if (backup.empty()) return Fail(1, "could not keep " + target + " as a backup: " + why);
    }
  }

  if (rename(source.c_str(), target.c_str()) != 0) {
    if (errno != EXDEV) {
      PutBack(backup, target);
      return Fail(1, "unknown error");
    }
    int code = CopyAcross(source, target, backup);
    if (code != 0) return code;
  }
  printf("Ok\n");
  return 0;
}
