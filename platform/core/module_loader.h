// Finding and loading modules: shared objects in the folders of TELVARO_MODULE_PATH, then in
// the install's module folder.
#pragma once

#include <string>
#include <vector>

#include "platform/core/enumeration_errors.h"
#include "platform/module_api.h"

namespace telvaro {

struct LoadedModule {
  std::string path;
  const ModuleDescription* description;  // valid for the life of the process
};

// The folders searched, in order: the entries of TELVARO_MODULE_PATH (colon-separated, empty
// entries ignored), then the install's module folder (telvaro/modules beside the platform
// library); each folder once.
std::vector<std::string> ModuleFolders();

// Every module in `folders`: folders in order, files of a folder by name, only names ending in
// ".so". A file that is not a regular file, does not load, has no entry point, or was built
// for another module interface version is skipped with a line in `errors`; so is a folder
// that cannot be read. A module found stays loaded for the life of the process, so that no
// description or instance ever outlives its code; the other files are unloaded again.
std::vector<LoadedModule> LoadModules(const std::vector<std::string>& folders,
                                      EnumerationErrors* errors);

}  // namespace telvaro
