#pragma once
// Process-wide objects.
//
// SingletonAutoCreate<T>::instance creates the one T with its default constructor on the first call from
// any thread, under a lock, so exactly one T is made even when several threads ask first at once; a
// constructor that throws leaves nothing behind, and the next call tries again. The object lives until
// the program (or the library) is unloaded. A class may offer its tests a hook that puts another object in
// its place (ReplaceInstance), as a test program whose cases each need a fresh one does.
//
// SingletonManualCreate<T> holds an object that its owner creates and releases explicitly (the manager:
// its start-up creates it, its shutdown releases it). It is also the base of such classes.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

template <class T>
class SingletonAutoCreate {
 public:
  static std::shared_ptr<T> instance() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_instance) {
      s_instance = std::make_shared<T>();
    }
    return s_instance;
  }

 protected:
  // Puts `replacement` in the instance's place and returns the one it replaced (empty when none was made
  // yet). Empty: the next instance() makes one anew. Holders of the old one keep it.
  static std::shared_ptr<T> ReplaceInstance(std::shared_ptr<T> replacement) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_instance.swap(replacement);
    return replacement;
  }

 private:
  static inline std::mutex s_mutex;
  static inline std::shared_ptr<T> s_instance;
};

template <class T>
class SingletonManualCreate {
 public:
  virtual ~SingletonManualCreate() = default;

  // Constructs the instance as an Impl (T or a class derived from it) under the lock and returns it. The
  // constructor must not ask for Instance on its own thread; other threads that ask meanwhile wait. Throws
  // std::logic_error when an instance exists already.
  template <class Impl = T, class... Args>
  static std::shared_ptr<T> Create(Args&&... arguments) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_instance) {
      throw std::logic_error("The singleton exists already");
    }
    s_instance = std::make_shared<Impl>(std::forward<Args>(arguments)...);
    return s_instance;
  }

  // The instance, or empty before Create and after Release.
  static std::shared_ptr<T> Instance() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_instance;
  }

  // Gives up the singleton's reference; the object goes when its last holder lets go, outside the lock
  // (its destructor may ask for Instance, which is empty by then).
  static void Release() {
    std::shared_ptr<T> released;
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      released = std::move(s_instance);
    }
  }

 private:
  static inline std::mutex s_mutex;
  static inline std::shared_ptr<T> s_instance;
};
