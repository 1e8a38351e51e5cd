#pragma once
// The root of every message that crosses a pipe: requests, answers and notifications alike.
//
// A message carries no kind code of its own; the receiver decides what it got by its dynamic type.
// Every message class is default-constructible (reading creates the object first, then fills its
// fields) and serializes itself with a member template
//
//   template <class Archive> void Serialize(Archive& ar) {
//     ar & PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_field1 & m_field2;
//   }
//
// that both the writing and the reading archive of ipc/PipeArchive.h understand. The base part is part
// of every message's byte form, even though the root adds no data of its own.

class CHVXRequestBase {
 public:
  CHVXRequestBase() = default;
  CHVXRequestBase(const CHVXRequestBase&) = default;
  CHVXRequestBase& operator=(const CHVXRequestBase&) = default;
  virtual ~CHVXRequestBase() = default;

  template <class Archive>
  void Serialize(Archive&) {}
};
