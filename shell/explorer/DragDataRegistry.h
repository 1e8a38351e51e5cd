#pragma once
// The drag ids of this process. A drag that starts in the folder tree gets a new id, which travels inside
// its data object; each drop target of the tree that receives such a data object registers the id for as
// long as it holds it. The drag source then learns from Contains whether its data landed on a folder of
// the tree (the service moves or copies the entries) or outside (the shell takes the files).
//
// Threads: any thread; one lock, never held while calling out.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Explorer {

class DragDataRegistry {
 public:
  // Keeps one id registered while it lives.
  class Registration {
   public:
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    friend class DragDataRegistry;
    using Position = std::map<std::wstring, int>::iterator;
    Registration(DragDataRegistry& registry, Position position) : m_registry(registry), m_position(position) {}

    DragDataRegistry& m_registry;
    const Position m_position;
  };

  DragDataRegistry() = default;
  DragDataRegistry(const DragDataRegistry&) = delete;
  DragDataRegistry& operator=(const DragDataRegistry&) = delete;

  // A new id, as decimal text: "1" first, one more each time, never the same twice in a process.
  std::wstring NewId();
  // Registers `id` (compared exactly) until the registration goes; the registry must outlive it.
  std::unique_ptr<Registration> Register(const std::wstring& id);
  // Whether some registration of `id` lives.
  bool Contains(const std::wstring& id);

 private:
  std::mutex m_lock;
  // Guarded by m_lock.
  std::map<std::wstring, int> m_ids;  // registered ids and how many registrations each has
  std::uint64_t m_counter = 0;        // the last id given out
};

}  // namespace Explorer
