// The tables of live framework objects behind handles. A handle is a serial number that is
// never given out twice, so a null, stale or wrong-kind handle is recognised by a table look-up
// alone, without touching the memory of an object that may be gone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace telvaro {

// Guards every handle table and every object reachable from a handle. Re-entrant, so that a
// module or a shutdown callback may call back into the framework from the same thread.
std::recursive_mutex& CoreMutex();

// A new handle value: never 0, never given out twice in a process, the same sequence for every
// kind, so a handle of one kind is never found in the table of another.
uint64_t NewHandleId();

template <typename Handle>
Handle HandleOf(uint64_t id) {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(id));
}

inline uint64_t IdOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// The live objects of one kind by handle. Every call requires CoreMutex to be held.
template <typename T>
class HandleTable {
 public:
  void Insert(uint64_t id, std::shared_ptr<T> object) {
    entries_.insert_or_assign(id, std::move(object));
  }

  // Removes `id` and returns its object, so that the caller destroys it once the table is
  // consistent again (a destructor may call back into the framework).
  std::shared_ptr<T> Erase(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    entries_.erase(it);
    return object;
  }

  // The object `handle` names; null for a null, stale or wrong-kind handle.
  const std::shared_ptr<T>* Find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    auto it = entries_.find(IdOf(handle));
    return it == entries_.end() ? nullptr : &it->second;
  }

  size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<uint64_t, std::shared_ptr<T>> entries_;
};

// A table that lives for the whole process and is never destroyed: objects still alive at exit
// must not be torn down after the modules they call into have run their own destructors.
template <typename T>
HandleTable<T>& ProcessTable() {
  static HandleTable<T>* const table = new HandleTable<T>();
  return *table;
}

}  // namespace telvaro
