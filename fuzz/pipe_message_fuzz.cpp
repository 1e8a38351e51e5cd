// Feeds arbitrary bytes to ReadMessage, as a hostile or broken peer on a pipe would. Every input must end
// in a message or in one of the documented failures; a message that was read must write back to a text
// that reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "common/Exception.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/SampleMessages.h"

namespace {

std::string WriteBack(const CHVXRequestBase& message, const PipeArchive::ClassTable& table) {
  IpcTesting::MemoryWriter writer;
  WriteMessage(message, writer, table);
  return writer.Data();
}

void ReadOne(std::string_view bytes, const PipeArchive::ClassTable& table) {
  IpcTesting::MemoryReader reader(bytes);
  std::unique_ptr<CHVXRequestBase> message;
  try {
    message = ReadMessage(reader, table);
  } catch (const PipeArchive::ArchiveError&) {
    return;
  } catch (const ExInternalError& e) {
    if (e.GetReason() != 5) throw;
    return;
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), "Eof") != 0) throw;
    return;
  }
  const std::string first = WriteBack(*message, table);
  IpcTesting::MemoryReader again(first);
  const std::string second = WriteBack(*ReadMessage(again, table), table);
  if (first != second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PipeArchive::ClassTable rich = IpcTesting::RichTable();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadOne(bytes, MessageClassTable());
  ReadOne(bytes, rich);
  return 0;
}
