// Directory listings: a directory is read once into a listing, and existence questions
// are answered from it instead of calling stat for every name. Handles on the same path
// made with the same cache share one listing until the cache is cleared.
//
// None of these classes locks: a cache and its listings are used from one thread at a
// time.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "objects/KSObject.h"

namespace kestrel {

// One directory's listing, read lazily on the first query and then frozen until
// Reload. A directory that cannot be opened gives an existing listing with
// Exists() == false and no entries; no error reaches the caller.
class DirectoryImpl : public KSObject {
 public:
  explicit DirectoryImpl(const std::string& path);
  ~DirectoryImpl() override;

  const std::string& GetName() const { return fPath; }
  void Reload();
  void ReloadIfNotLoaded();
  bool Exists() const;
  // Names in the order readdir returned them, "." and ".." included.
  const std::vector<std::string>& GetEntries() const;
  bool Contains(const std::string& name) const;

 private:
  void LoadIfNeeded() const;

  std::string fPath;
  bool fLoaded = false;
  bool fExists = false;
  std::vector<std::string> fEntries;
  std::unordered_set<std::string> fNames;
};

// Maps paths (compared as strings) to listings.
class DirectoryCache : public KSObject {
 public:
  DirectoryCache() = default;
  ~DirectoryCache() override;

  // Empty when the path is not cached.
  Ptr<DirectoryImpl> GetDir(const std::string& path) const;
  // Enters the listing under its own path; an existing entry for that path stays.
  void AddDir(const Ptr<DirectoryImpl>& dir);
  // Forgets every listing; handles that hold one keep using it.
  void Clear();

 private:
  std::unordered_map<std::string, Ptr<DirectoryImpl>> fDirs;
};

// A handle on a listing, shared through the cache when one is given.
class Directory : public KSObject {
 public:
  Directory(const std::string& path, const Ptr<DirectoryCache>& cache);
  explicit Directory(const std::string& path) : Directory(path, Ptr<DirectoryCache>()) {}
  ~Directory() override;

  const std::string& GetName() const { return fImpl->GetName(); }
  bool Exists() const { return fImpl->Exists(); }
  const std::vector<std::string>& GetEntries() const { return fImpl->GetEntries(); }
  bool Contains(const std::string& name) const { return fImpl->Contains(name); }
  void Reload() { fImpl->Reload(); }

 private:
  Ptr<DirectoryImpl> fImpl;
};

}  // namespace kestrel
