#pragma once
// A reference to a COM-shaped object that releases it when it goes: ComRef<IStream> stream(raw) adopts a
// reference the caller already holds; ComRef<IStream>::Share(raw) takes one more.

#include <utility>

namespace Com {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* adopted) : m_object(adopted) {}
  static ComRef Share(T* object) {
    if (object != nullptr) {
      object->AddRef();
    }
    return ComRef(object);
  }
  ~ComRef() { Reset(); }
  ComRef(const ComRef& other) : m_object(other.m_object) {
    if (m_object != nullptr) {
      m_object->AddRef();
    }
  }
  ComRef(ComRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }

  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  // Gives the reference to the caller.
  T* Detach() { return std::exchange(m_object, nullptr); }
  void Reset() {
    if (T* object = std::exchange(m_object, nullptr)) {
      object->Release();
    }
  }
  // The place for an out parameter: releases what is held first.
  T** Put() {
    Reset();
    return &m_object;
  }

 private:
  T* m_object = nullptr;
};

}  // namespace Com
