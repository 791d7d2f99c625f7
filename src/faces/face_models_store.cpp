/*
 * Keeps the outcome of loading each folder, failure included, in a function-local map, so later
 * callers get the same pointer or the same error text.
 */
#include "faces/face_models_store.h"

#include <cblas.h>

#include <map>
#include <mutex>

namespace qv::faces {

namespace {

struct Loaded {
  std::unique_ptr<FaceModels> models;
  std::string error;
};

}  // namespace

const FaceModels* sharedFaceModels(const std::filesystem::path& folder, std::string& error) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, Loaded> loaded;  // one folder in the station; tests use others
  // Held during the load too, so two callers cannot load one folder twice.
  const std::lock_guard lock(mutex);
  auto it = loaded.find(folder);
  if (it == loaded.end()) {
    openblas_set_num_threads(1);
    Loaded entry;
    entry.models = FaceModels::load(folder, entry.error);
    it = loaded.emplace(folder, std::move(entry)).first;
  }
  error = it->second.error;
  return it->second.models.get();
}

}  // namespace qv::faces
