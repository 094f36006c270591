// Finding and loading modules.
#include "platform/core/module_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace telvaro {
namespace {

// Turns folder names into module descriptions that stay usable for the rest of the process.
// ModuleFolders gives the search order; LoadModules walks it, lists the candidates of each folder
// and hands each path to LoadModule, which opens the object, checks its description and only then
// pins it. A rejected candidate is closed again by its SharedObject and costs one line in the
// errors, so a bad file or folder does not end the search. Nothing is cached here: another
// LoadModules call reads the folders and runs the entry points again.
struct DlCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using SharedObject = std::unique_ptr<void, DlCloser>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The names ending in ".so" in `folder`, sorted; 0, or the errno of opendir.
int ListSharedObjects(const std::string& folder, std::vector<std::string>* names) {
  const Directory dir(opendir(folder.c_str()));
  // Nothing between opendir and this read changes errno, so it still holds opendir's reason.
  if (dir == nullptr) return errno;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // The length test drops a file named just ".so"; "a.so" passes, "liba.so.1" does not. The view
    // points into the directory entry, so the name is copied before the next readdir.
    if (name.size() > 3 && name.ends_with(".so")) names->emplace_back(name);
  }
  // readdir promises no order. Sorting makes the choice repeatable for a caller that takes the
  // first module that works.
  std::sort(names->begin(), names->end());
  return 0;
}

// Loads one candidate file; null description (with a line in `errors`) when it is skipped.
const ModuleDescription* LoadModule(const std::string& path, EnumerationErrors* errors) {
  const std::string subject = "module " + Quoted(path) + ": ";
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory named
  // "x.so" is turned away before dlopen.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    AddError(errors, subject + "not a regular file, skipped");
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of in a later call; RTLD_LOCAL keeps the
  // modules' equally named entry points apart.
  const SharedObject object(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (object == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = dlerror();
    AddError(errors,
             subject + "cannot be loaded: " + (reason != nullptr ? reason : "dlopen failed"));
    return nullptr;
  }
  void* symbol = dlsym(object.get(), TELVARO_MODULE_ENTRY_POINT);
  if (symbol == nullptr) {
    AddError(errors, subject + "not a module (no entry point " TELVARO_MODULE_ENTRY_POINT ")");
    return nullptr;
  }
  const auto entry = reinterpret_cast<ModuleEntryPoint>(symbol);
  const ModuleDescription* description = entry();
  if (description == nullptr) {
    AddError(errors, subject + "its entry point gave no description");
    return nullptr;
  }
  // The version is checked before any other field is read, since the rest of the description may
  // be laid out differently in another version.
  if (description->apiVersion != kModuleApiVersion) {
    AddError(errors, subject + "built for module interface version " +
                         std::to_string(description->apiVersion) + ", this platform has " +
                         std::to_string(kModuleApiVersion));
    return nullptr;
  }
  if (description->vendor == nullptr) {
    AddError(errors, subject + "names no vendor");
    return nullptr;
  }
  // Pin the module: it is never unloaded, whoever closes a handle to it.
  const SharedObject pinned(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
  // Both handles close on return; the RTLD_NODELETE of the second keeps the code and the
  // description in place.
  return description;
}

// The installed module folder lies beside the installed platform library, so the
// install can be moved to any prefix: "<folder of libtelvaro.so>/telvaro/modules".
std::string InstalledModuleFolder() {
  Dl_info info{};
  // The address of a function in this library tells dladdr which file it was loaded from. On
  // failure the empty result is dropped by ModuleFolders.
  if (dladdr(reinterpret_cast<const void*>(&InstalledModuleFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string_view library = info.dli_fname;
  // "/opt/lib/libtelvaro.so" has its last slash at 8, which gives "/opt/lib"; a name without a
  // slash gives ".".
  const size_t slash = library.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view(".") : library.substr(0, slash);
  return std::string(folder) + "/" TELVARO_MODULE_SUBDIR;
}

}  // namespace

std::vector<std::string> ModuleFolders() {
  std::vector<std::string> folders;
  // A repeated folder keeps its first, and so its strongest, place in the order.
  const auto add = [&folders](std::string_view folder) {
    if (folder.empty()) return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.emplace_back(folder);
    }
  };
  if (const char* path = std::getenv("TELVARO_MODULE_PATH")) {
    std::string_view rest = path;
    // With "/a::/b" the passes see "/a", then an empty entry that add ignores, then "/b"; without
    // a further colon the rest becomes empty and the loop ends.
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  add(InstalledModuleFolder());
  return folders;
}

std::vector<LoadedModule> LoadModules(const std::vector<std::string>& folders,
                                      EnumerationErrors* errors) {
  std::vector<LoadedModule> modules;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    if (const int error = ListSharedObjects(folder, &names); error != 0) {
      AddError(errors, "folder " + Quoted(folder) + ": cannot be read: " + std::strerror(error));
      continue;
    }
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      if (const ModuleDescription* description = LoadModule(path, errors)) {
        modules.push_back({std::move(path), description});
      }
    }
  }
  return modules;
}

}  // namespace telvaro
