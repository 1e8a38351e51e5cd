#pragma once
// The COM-shaped object model: IUnknown with thread-safe reference counts, IClassFactory, IDispatch, and the
// templates that implement them for a library's classes.
//
// An interface is an abstract class with a static `kIid`; an interface derived from another names it as
// `Base`, so QueryInterface answers for the whole chain (an overlay's dual interface answers IDispatch and
// IUnknown too). Objects are created with a reference count of 1 by their class factory and delete
// themselves when Release brings it to 0. No exception leaves any of these methods.

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/ModuleLock.h"

namespace Com {

using BOOL = int;
using UINT = unsigned int;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using WORD = std::uint16_t;

struct IUnknown {
  static constexpr IID kIid = IID_IUnknown;
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIid = IID_IClassFactory;
  using Base = IUnknown;
  // A new object of the factory's class, asked for `iid`. `outer` must be null (no aggregation).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  // Keeps the module loaded (TRUE) or lets it go again (FALSE).
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Automation's types appear only behind pointers: the dual interfaces of the libraries have no methods of
// their own, so nothing is ever invoked through them.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : IUnknown {
  static constexpr IID kIid = IID_IDispatch;
  using Base = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, wchar_t** names, UINT count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const IID& iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

namespace Detail {

template <class I, class = void>
struct HasBase : std::false_type {};
template <class I>
struct HasBase<I, std::void_t<typename I::Base>> : std::true_type {};

// True when `iid` is I's or one of its bases'.
template <class I>
constexpr bool Answers(const IID& iid) {
  if (iid == I::kIid) {
    return true;
  }
  if constexpr (HasBase<I>::value) {
    return Answers<typename I::Base>(iid);
  }
  return false;
}

}  // namespace Detail

// Base of a library's COM class: `ComClass<CMyClass, IFirst, ISecond>`. Implements IUnknown over the listed
// interfaces (IUnknown itself is answered with the first), and locks the module for the object's life.
template <class Derived, class... Interfaces>
class ComClass : public Interfaces... {
 public:
  ComClass() { LockModule(); }
  virtual ~ComClass() { UnlockModule(); }
  ComClass(const ComClass&) = delete;
  ComClass& operator=(const ComClass&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    const bool found = (Find<Interfaces>(iid, object) || ...);
    if (!found) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 private:
  template <class I>
  bool Find(const IID& iid, void** object) {
    if (Detail::Answers<I>(iid)) {
      *object = static_cast<I*>(this);
      return true;
    }
    return false;
  }

  std::atomic<ULONG> m_references{1};
};

// IDispatch of a dual interface without methods: no type information, no names, nothing to invoke.
template <class Interface>
class DispatchStub : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) {
      return E_POINTER;
    }
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) {
      *info = nullptr;
    }
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(const IID&, wchar_t**, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// The class factory of `T` (default-constructible, a ComClass). One static instance per class; every
// reference to it holds the module, so a host that keeps a factory keeps the library loaded.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  static ClassFactory& Instance() {
    static ClassFactory factory;
    return factory;
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (!Detail::Answers<IClassFactory>(iid)) {
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override {
    LockModule();
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG Release() override {
    const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    UnlockModule();
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    T* created = nullptr;
    try {
      created = new T();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();  // the caller's reference is the one QueryInterface took
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }

 private:
  ClassFactory() = default;
  std::atomic<ULONG> m_references{0};
};

}  // namespace Com
