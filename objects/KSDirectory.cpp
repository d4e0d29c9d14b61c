/*
 * Answers existence and name queries from a listing held in memory. A query first goes through
 * LoadIfNeeded, which reads the directory if that has not happened yet. Handles that share a
 * listing through the cache also share its reloads: a Reload through one changes what the others
 * report.
 */
#include "objects/KSDirectory.h"

#include <dirent.h>

#include "base/KvError.h"
#include "base/KvSyscall.h"

namespace kestrel {

DirectoryImpl::DirectoryImpl(const std::string& path) : fPath(path) {}

DirectoryImpl::~DirectoryImpl() = default;

void DirectoryImpl::Reload() {
  fEntries.clear();
  fNames.clear();
  KvError err = nullptr;
  DIR* dir = KvUtils_OpenDir(fPath.c_str(), &err);
  if (!dir) {
    // Missing, not a directory or not readable: all the same to the reader.
    KvError_Release(&err);
    // A failed open counts as loaded too, so later queries do not try again until Reload.
    fLoaded = true;
    fExists = false;
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    // The name is copied because a later readdir call may overwrite the entry.
    fEntries.emplace_back(entry->d_name);
    fNames.insert(fEntries.back());
  }
  KvUtils_CloseDir(dir, &err);
  KvError_Release(&err);
  fLoaded = true;
  fExists = true;
}

void DirectoryImpl::ReloadIfNotLoaded() {
  if (!fLoaded) Reload();
}

void DirectoryImpl::LoadIfNeeded() const { const_cast<DirectoryImpl*>(this)->ReloadIfNotLoaded(); }

bool DirectoryImpl::Exists() const {
  LoadIfNeeded();
  return fExists;
}

const std::vector<std::string>& DirectoryImpl::GetEntries() const {
  LoadIfNeeded();
  return fEntries;
}

bool DirectoryImpl::Contains(const std::string& name) const {
  LoadIfNeeded();
  return fNames.count(name) != 0;
}

DirectoryCache::~DirectoryCache() = default;

Ptr<DirectoryImpl> DirectoryCache::GetDir(const std::string& path) const {
  auto it = fDirs.find(path);
  return it == fDirs.end() ? Ptr<DirectoryImpl>() : it->second;
}

void DirectoryCache::AddDir(const Ptr<DirectoryImpl>& dir) {
  if (!dir) return;
  fDirs.emplace(dir->GetName(), dir);
}

void DirectoryCache::Clear() { fDirs.clear(); }

Directory::Directory(const std::string& path, const Ptr<DirectoryCache>& cache) {
  if (cache) {
    fImpl = cache->GetDir(path);
    if (!fImpl) {
      // The new listing is entered unread; the first query through a handle that shares it does
      // the reading.
      fImpl = new DirectoryImpl(path);
      cache->AddDir(fImpl);
    }
  } else {
    fImpl = new DirectoryImpl(path);
  }
}

Directory::~Directory() = default;

}  // namespace kestrel
