#pragma once
// The generic message classes. The template argument is a tag that only tells operations apart (an
// empty class named after the operation, or a web API method used as a tag); each instance is a class
// of its own on the wire. A request with more fields derives from an instance and writes it as its base
// part first.

#include <string>
#include <utility>
#include <vector>

#include "ipc/PipeArchive.h"
#include "ipc/messages/RequestBase.h"

// A request that needs no argument.
template <class Tag>
class CHVXReqNoParams : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// A request about one entry of a filespace.
template <class Tag>
class CHVXReqFSpacePath : public CHVXRequestBase {
 public:
  CHVXReqFSpacePath() = default;
  CHVXReqFSpacePath(std::wstring filespaceId, std::wstring path)
      : m_filespaceId(std::move(filespaceId)), m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
};

// A request with a second path or text.
template <class Tag>
class CHVXReqFSpacePathPath : public CHVXRequestBase {
 public:
  CHVXReqFSpacePathPath() = default;
  CHVXReqFSpacePathPath(std::wstring filespaceId, std::wstring path, std::wstring path2)
      : m_filespaceId(std::move(filespaceId)), m_path(std::move(path)), m_path2(std::move(path2)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path& m_path2;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
  std::wstring m_path2;
};

// A request about several entries of one filespace.
template <class Tag>
class CHVXReqFSpaceMultiplePath : public CHVXRequestBase {
 public:
  CHVXReqFSpaceMultiplePath() = default;
  CHVXReqFSpaceMultiplePath(std::wstring filespaceId, std::vector<std::wstring> paths)
      : m_filespaceId(std::move(filespaceId)), m_paths(std::move(paths)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_paths;
  }

  std::wstring m_filespaceId;
  std::vector<std::wstring> m_paths;
};

// The empty answer that confirms a request.
template <class Tag>
class CHVXResNoResult : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// An answer that is one flag.
template <class Tag>
class CHVXResBool : public CHVXRequestBase {
 public:
  CHVXResBool() = default;
  explicit CHVXResBool(bool value) : m_value(value) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_value;
  }

  bool m_value = false;
};

// An answer that is one path.
template <class Tag>
class CHVXResPath : public CHVXRequestBase {
 public:
  CHVXResPath() = default;
  explicit CHVXResPath(std::wstring path) : m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }

  std::wstring m_path;
};

// The answer that carries the result record of the web API method that the tag names; the tag
// provides the record's type as `Tag::Result`.
template <class Tag>
class CHVXResAPIMethod : public CHVXRequestBase {
 public:
  using Result = typename Tag::Result;

  CHVXResAPIMethod() = default;
  explicit CHVXResAPIMethod(Result result) : m_result(std::move(result)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_result;
  }

  Result m_result{};
};
