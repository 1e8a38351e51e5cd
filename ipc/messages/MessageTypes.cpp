#include "ipc/messages/MessageTypes.h"

#include "ipc/messages/ResponseError.h"

namespace {

// Manager messages, numbers from 0 on.
void AddManagerMessages(PipeArchive::ClassTable& table) { table.Add<CHVXResponseError>(); }

// Web API messages follow the manager messages.
void AddWebApiMessages(PipeArchive::ClassTable&) {}

// Mirror and server-edition messages come last.
void AddMirrorMessages(PipeArchive::ClassTable&) {}

}  // namespace

const PipeArchive::ClassTable& MessageClassTable() {
  static const PipeArchive::ClassTable table = [] {
    PipeArchive::ClassTable classes;
    AddManagerMessages(classes);
    AddWebApiMessages(classes);
    AddMirrorMessages(classes);
    return classes;
  }();
  return table;
}

void RegisterMessageTypes(PipeArchive::OutArchive& archive) { archive.RegisterClasses(MessageClassTable()); }
void RegisterMessageTypes(PipeArchive::InArchive& archive) { archive.RegisterClasses(MessageClassTable()); }
