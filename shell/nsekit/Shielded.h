#pragma once
// How the kit answers the shell's calls: a new object answered on an interface, and a body whose failures
// become HRESULTs. Inside the kit only.

#include <new>
#include <utility>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"

namespace NSEKit::Detail {

// Makes a new Object and answers `iid` on it, as QueryInterface does.
template <class Object, class... Arguments>
Com::HRESULT Answer(const Com::IID& iid, void** object, Arguments&&... arguments) {
  Object* created = new Object(std::forward<Arguments>(arguments)...);
  const Com::HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

// Runs a shell-facing method's body: a failure of a node becomes E_FAIL (E_OUTOFMEMORY for allocation).
template <class Body>
Com::HRESULT Shielded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Com::E_OUTOFMEMORY;
  } catch (...) {
    return Com::E_FAIL;
  }
}

}  // namespace NSEKit::Detail
