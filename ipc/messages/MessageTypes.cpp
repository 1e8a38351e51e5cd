#include "ipc/messages/MessageTypes.h"

#include "ipc/messages/ManagerMessages.h"

namespace {

// Manager messages, numbers 0 to 58. The order is the wire's: never insert, remove or reorder.
void AddManagerMessages(PipeArchive::ClassTable& table) {
  using namespace PipeTag;
  table
      .Add<CHVXResponseError>()                                    // 0
      .Add<CHVXReqNoParams<IsLogged>>()                            // 1
      .Add<CHVXResIsLogged>()                                      // 2
      .Add<CHVXReqCanSync>()                                       // 3
      .Add<CHVXResCanSync>()                                       // 4
      .Add<CHVXReqUploadFiles>()                                   // 5
      .Add<CHVXResNoResult<UploadFiles>>()                         // 6
      .Add<CHVXReqGetFileStream>()                                 // 7
      .Add<CHVXReqGetFileVersionStream>()                          // 8
      .Add<CHVXResGetFileStreamBegin>()                            // 9
      .Add<CHVXResNoResult<GetFileMethod>>()                       // 10
      .Add<CHVXReqFSpacePath<MirrorFile>>()                        // 11
      .Add<CHVXResPath<MirrorFile>>()                              // 12
      .Add<CHVXReqFSpacePath<GetMirrorPath>>()                     // 13
      .Add<CHVXResPath<GetMirrorPath>>()                           // 14
      .Add<CHVXReqGetMirrorDir>()                                  // 15
      .Add<CHVXResPath<GetMirrorDir>>()                            // 16
      .Add<CHVXReqGetCreateMirrorPath>()                           // 17
      .Add<CHVXResPath<GetCreateMirrorPath>>()                     // 18
      .Add<CHVXReqFSpacePathPath<GetTempFilePath>>()               // 19
      .Add<CHVXResPath<GetTempFilePath>>()                         // 20
      .Add<CHVXReqFSpacePath<ShowFileProperties>>()                // 21
      .Add<CHVXResNoResult<ShowFileProperties>>()                  // 22
      .Add<CHVXReqCopyMove>()                                      // 23
      .Add<CHVXResNoResult<CopyMove>>()                            // 24
      .Add<CHVXReqFSpacePath<RefreshFolders>>()                    // 25
      .Add<CHVXResNoResult<RefreshFolders>>()                      // 26
      .Add<CHVXReqRemoveMirror>()                                  // 27
      .Add<CHVXResNoResult<RemoveMirror>>()                        // 28
      .Add<CHVXReqAddMirror>()                                     // 29
      .Add<CHVXResNoResult<AddMirror>>()                           // 30
      .Add<CHVXReqIsPathInMirror>()                                // 31
      .Add<CHVXResIsPathInMirror>()                                // 32
      .Add<CHVXReqGetResourceACLLevel>()                           // 33
      .Add<CHVXResGetResourceACLLevel>()                           // 34
      .Add<CHVXReqDeleteFileSpace>()                               // 35
      .Add<CHVXResNoResult<DeleteFileSpaceMethod>>()               // 36
      .Add<CHVXReqCreateFilespace>()                               // 37
      .Add<CHVXResNoResult<SetFileSpaceMethod>>()                  // 38
      .Add<CHVXReqCheckPathExistence>()                            // 39
      .Add<CHVXResBool<CheckPathExistence>>()                      // 40
      .Add<CHVXReqFSpacePathPath<ShowDeletedFiles>>()              // 41
      .Add<CHVXResNoResult<ShowDeletedFiles>>()                    // 42
      .Add<CHVXReqShowFileVersions>()                              // 43
      .Add<CHVXResNoResult<ShowFileVersions>>()                    // 44
      .Add<CHVXReqFSpacePath<GetProgressInfo>>()                   // 45
      .Add<CHVXResGetProgressInfo>()                               // 46
      .Add<CHVXReqFSpacePath<CancelTransfer>>()                    // 47
      .Add<CHVXResNoResult<CancelTransfer>>()                      // 48
      .Add<CHVXReqNotifyRefresh>()                                 // 49
      .Add<CHVXReqNotifyLogin>()                                   // 50
      .Add<CHVXReqNotifyLogoff>()                                  // 51
      .Add<CHVXReqNotifyAddRemoveMirrorOK>()                       // 52
      .Add<CHVXReqNotifySyncFolderChanged>()                       // 53
      .Add<CHVXReqNotifyAllowSetForegroundWindow>()                // 54
      .Add<CHVXReqLogEvent>()                                      // 55
      .Add<CHVXResLogEvent>()                                      // 56
      .Add<CHVXReqNoParams<CheckIsCurrentOrganizationReadOnly>>()  // 57
      .Add<CHVXResBool<CheckIsCurrentOrganizationReadOnly>>();     // 58
}

// Web API messages follow the manager messages, from number 59 on.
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
