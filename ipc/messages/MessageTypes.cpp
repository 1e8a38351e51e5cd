/*
 * Builds the one table that gives each pipe message class its number on the wire, and hands that
 * table to the archives that write and read messages. Three helpers fill it in turn, manager
 * messages first, then web API messages, then mirror and server-edition messages, so a class's
 * number follows from where it is first added across all three lists. The table is built on first
 * use and then shared by the writing and the reading side. That is why both directions agree on
 * the numbers within one build, while two programs that talk over a pipe agree only if their lists
 * have the same order.
 */
#include "ipc/messages/MessageTypes.h"

#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"

namespace {

// Manager messages, numbers 0 to 58. The order is the wire's: never insert, remove or reorder.
void AddManagerMessages(PipeArchive::ClassTable& table) {
  using namespace PipeTag;
  // Add receives no number, so a class gets its number purely from its place in this chain; the
  // trailing numbers are notes that the compiler does not check. Instances such as
  // CHVXReqFSpacePath<MirrorFile> (11) and CHVXReqFSpacePath<GetMirrorPath> (13) write the same
  // fields, so only the number tells a reader which request arrived. Numbers do not pair up
  // strictly: the two stream requests 7 and 8 share the answers 9 and 10, and the notifications 49
  // to 54 have no answer class. A class added here, even at the end, would shift everything from
  // 59 on.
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

// Web API messages, numbers 59 to 96. Two answers of the manager messages are registered again at their
// places: that keeps their numbers and consumes none.
void AddWebApiMessages(PipeArchive::ClassTable& table) {
  using namespace PipeTag;
  // The 40 calls yield 38 new numbers, because CHVXResIsLogged and CHVXResNoResult<GetFileMethod>
  // already have theirs from the manager list. After the login request takes 59, the repeated
  // CHVXResIsLogged stays at 2 and the logoff request gets 60, not 61. An answer's number
  // therefore can't be computed as the request's plus one: the entry after 59 is 2, and the entry
  // after 88 is 10. The repeat works because the tag GetFileMethod is the same type in both lists,
  // which makes both template instances one class.
  table
      .Add<CHVXReqNoParams<LoginMethod>>()                  // 59
      .Add<CHVXResIsLogged>()                               // (2)
      .Add<CHVXReqNoParams<LogoffMethod>>()                 // 60
      .Add<CHVXResNoResult<LogoffMethod>>()                 // 61
      .Add<CHVXReqNoParams<GetMemberMethod>>()              // 62
      .Add<CHVXResAPIMethod<GetMemberMethod>>()             // 63
      .Add<CHVXResBool<GetFileSpacesMethod>>()              // 64, a request despite its name
      .Add<CHVXResAPIMethod<GetFileSpacesMethod>>()         // 65
      .Add<CHVXReqNoParams<GetOrganizationsMethod>>()       // 66
      .Add<CHVXResAPIMethod<GetOrganizationsMethod>>()      // 67
      .Add<CHVXReqNoParams<GetFeaturesMethod>>()            // 68
      .Add<CHVXResAPIMethod<GetFeaturesMethod>>()           // 69
      .Add<CHVXReqGetOrganization>()                        // 70
      .Add<CHVXResAPIMethod<GetOrganizationMethod>>()       // 71
      .Add<CHVXReqDir>()                                    // 72
      .Add<CHVXResAPIMethod<DirMethod>>()                   // 73
      .Add<CHVXReqFSpacePath<MkDirMethod>>()                // 74
      .Add<CHVXResNoResult<MkDirMethod>>()                  // 75
      .Add<CHVXReqFSpaceMultiplePath<DelMethod>>()          // 76
      .Add<CHVXResNoResult<DelMethod>>()                    // 77
      .Add<CHVXReqFSpacePath<CheckoutMethod>>()             // 78
      .Add<CHVXResNoResult<CheckoutMethod>>()               // 79
      .Add<CHVXReqFSpacePath<CheckinMethod>>()              // 80
      .Add<CHVXResNoResult<CheckinMethod>>()                // 81
      .Add<CHVXReqFSpacePath<CancelCheckoutMethod>>()       // 82
      .Add<CHVXResNoResult<CancelCheckoutMethod>>()         // 83
      .Add<CHVXReqFSpacePathPath<RenMethod>>()              // 84
      .Add<CHVXResNoResult<RenMethod>>()                    // 85
      .Add<CHVXReqFSpacePath<GetFileVersionsMethod>>()      // 86
      .Add<CHVXResGetFileVersions>()                        // 87
      .Add<CHVXReqGetFile>()                                // 88
      .Add<CHVXResNoResult<GetFileMethod>>()                // (10)
      .Add<CHVXReqGetDeletedEntries>()                      // 89
      .Add<CHVXResGetDeletedEntries>()                      // 90
      .Add<CHVXReqFSpacePathPath<GetFileMetaDataMethod>>()  // 91
      .Add<CHVXResGetFileMetaData>()                        // 92
      .Add<CHVXReqUndeleteEntry>()                          // 93
      .Add<CHVXResUndeleteEntry>()                          // 94
      .Add<CHVXReqFSpacePath<GetDirLastChangeMethod>>()     // 95
      .Add<CHVXResAPIMethod<GetDirLastChangeMethod>>();     // 96
}

// Mirror and server-edition messages, numbers 97 to 124. The folder description is a record, registered
// so that it is tracked; the answer to an operation on a folder is registered twice, the second time
// without a number.
void AddMirrorMessages(PipeArchive::ClassTable& table) {
  using namespace PipeTag;
  // 29 calls yield 28 numbers: CHVXReqMirrorAdd takes 100, the repeated CHVXResMirrorOperation
  // stays at 99, and CHVXReqMirrorGetList continues with 101. The end of this chain is the one
  // place where a new message class leaves the existing numbers alone; the next free number there
  // is 125.
  table
      .Add<CHXVRequestMirrorInformation>()                        // 97
      .Add<CHVXReqMirrorOperation>()                              // 98
      .Add<CHVXResMirrorOperation>()                              // 99
      .Add<CHVXReqMirrorAdd>()                                    // 100
      .Add<CHVXResMirrorOperation>()                              // (99)
      .Add<CHVXReqMirrorGetList>()                                // 101
      .Add<CHVXResMirrorGetList>()                                // 102
      .Add<CHVXReqExtractSyncStatistic>()                         // 103
      .Add<CHVXResExtractSyncStatistic>()                         // 104
      .Add<CHVXReqClearLog>()                                     // 105
      .Add<CHVXResNoResult<ClearLog>>()                           // 106
      .Add<CHVXReqGetObserverStats>()                             // 107
      .Add<CHVXResGetObserverStats>()                             // 108
      .Add<CHVXReqAbortOperation>()                               // 109
      .Add<CHVXResNoResult<AbortOperation>>()                     // 110
      .Add<CHVXReqCanCreateFilespace>()                           // 111
      .Add<CHVXResBool<CanCreateFilespace>>()                     // 112
      .Add<CHVXReqMirrorGetPathState>()                           // 113
      .Add<CHVXResMirrorGetPathState>()                           // 114
      .Add<CHVXReqNoParams<CHVXReqServiceLog>>()                  // 115
      .Add<CHVXResServiceLogEvents>()                             // 116
      .Add<CHVXReqHvxManagerRunning>()                            // 117
      .Add<CHVXResNoResult<HvxManagerRunning>>()                  // 118
      .Add<CHVXReqNoParams<CheckIsQuillonApplication>>()          // 119
      .Add<CHVXResBool<CheckIsQuillonApplication>>()              // 120
      .Add<CHVXReqCreateServerId>()                               // 121
      .Add<CHVXResNoResult<CreateServerId>>()                     // 122
      .Add<CHVXReqNoParams<GetApplicationInformationMethod>>()    // 123
      .Add<CHVXResAPIMethod<GetApplicationInformationMethod>>();  // 124
}

}  // namespace

// The reference points to a function-local static, so it stays valid after the call and every
// caller gets the same table. Callers can't add classes through it, because it is const.
const PipeArchive::ClassTable& MessageClassTable() {
  // The lambda runs once, on the first call; if several threads arrive together, C++ makes the
  // others wait until the table is complete. Filling a local table inside the lambda allows the
  // finished one to be const.
  static const PipeArchive::ClassTable table = [] {
    PipeArchive::ClassTable classes;
    // Must come first: it puts CHVXResponseError at 0 and gives the two classes that the web API
    // list repeats their numbers, 2 and 10.
    AddManagerMessages(classes);
    // If this ran before the manager list, the login request would become 0 and CHVXResIsLogged 1,
    // and all later numbers would change with them.
    AddWebApiMessages(classes);
    // Starts at 97, the count of distinct classes from the two calls before it (59 + 38), and
    // brings the total to 125.
    AddMirrorMessages(classes);
    return classes;
  }();
  return table;
}

// The archive needs the table before it writes a message, since the number stands for the class on
// the wire.
void RegisterMessageTypes(PipeArchive::OutArchive& archive) { archive.RegisterClasses(MessageClassTable()); }
// The overload for the reading side is picked by the archive's type. It uses the same table, so a
// 55 written by the other overload is read back as CHVXReqLogEvent.
void RegisterMessageTypes(PipeArchive::InArchive& archive) { archive.RegisterClasses(MessageClassTable()); }
