#pragma once
// Helpers of the message catalogue tests: frames and archive texts of messages, and the tokens that the
// expected texts are built from.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "common/Text.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/RequestBase.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/SampleMessages.h"

namespace IpcTesting {

inline std::string Frame(const CHVXRequestBase& message) {
  MemoryWriter writer;
  WriteMessage(message, writer);
  return writer.Data();
}

// The archive text of the message: its frame without the length.
inline std::string Text(const CHVXRequestBase& message) { return Frame(message).substr(4); }

// The frame of an archive text.
inline std::string FrameOf(const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                    static_cast<char>(length >> 24)};
  return frame + text;
}

inline std::unique_ptr<CHVXRequestBase> Read(const std::string& frame) {
  MemoryReader reader(frame);
  return ReadMessage(reader);
}

template <class T>
std::unique_ptr<T> ReadAs(const std::string& frame) {
  return As<T>(Read(frame));
}

// The header, a message of class `number` derived directly from the root, and its root part.
inline std::string MessageText(int number, const std::string& fields) {
  return "22 serialization::archive 5 " + std::to_string(number) + " 1 0\n0 1 0\n1" + fields;
}

// A wide string's tokens with the separator before them.
inline std::string W(const std::wstring& text) {
  const std::u16string units = Common::ToUtf16(text);
  return " " + std::to_string(units.size()) + " " + Utf16Bytes(units);
}

// One row of a table of byte forms: a message and the archive text it must write.
struct WireRow {
  const char* name;
  std::shared_ptr<const CHVXRequestBase> message;
  std::string text;
};

inline void PrintTo(const WireRow& row, std::ostream* out) { *out << row.name; }

inline std::string RowName(const testing::TestParamInfo<WireRow>& info) { return info.param.name; }

template <class T, class... Args>
std::shared_ptr<const CHVXRequestBase> Make(Args&&... args) {
  return std::make_shared<const T>(std::forward<Args>(args)...);
}

// The message writes exactly the row's text, and that text reads back to a message that writes it again.
inline void ExpectWireText(const WireRow& row) {
  const std::string text = Text(*row.message);
  EXPECT_EQ(text, row.text);
  EXPECT_EQ(Text(*Read(FrameOf(text))), text);
}

}  // namespace IpcTesting
