#include "ipc/messages/ManagerMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/SampleMessages.h"

namespace {

using namespace PipeTag;
using IpcTesting::As;

// The manager messages in registration order: the position is the class number.
using ManagerMessages = std::tuple<
    /* 0 */ CHVXResponseError, CHVXReqNoParams<IsLogged>, CHVXResIsLogged, CHVXReqCanSync, CHVXResCanSync,
    /* 5 */ CHVXReqUploadFiles, CHVXResNoResult<UploadFiles>, CHVXReqGetFileStream, CHVXReqGetFileVersionStream,
    /* 9 */ CHVXResGetFileStreamBegin, CHVXResNoResult<GetFileMethod>, CHVXReqFSpacePath<MirrorFile>,
    /* 12 */ CHVXResPath<MirrorFile>, CHVXReqFSpacePath<GetMirrorPath>, CHVXResPath<GetMirrorPath>,
    /* 15 */ CHVXReqGetMirrorDir, CHVXResPath<GetMirrorDir>, CHVXReqGetCreateMirrorPath,
    /* 18 */ CHVXResPath<GetCreateMirrorPath>, CHVXReqFSpacePathPath<GetTempFilePath>, CHVXResPath<GetTempFilePath>,
    /* 21 */ CHVXReqFSpacePath<ShowFileProperties>, CHVXResNoResult<ShowFileProperties>, CHVXReqCopyMove,
    /* 24 */ CHVXResNoResult<CopyMove>, CHVXReqFSpacePath<RefreshFolders>, CHVXResNoResult<RefreshFolders>,
    /* 27 */ CHVXReqRemoveMirror, CHVXResNoResult<RemoveMirror>, CHVXReqAddMirror, CHVXResNoResult<AddMirror>,
    /* 31 */ CHVXReqIsPathInMirror, CHVXResIsPathInMirror, CHVXReqGetResourceACLLevel, CHVXResGetResourceACLLevel,
    /* 35 */ CHVXReqDeleteFileSpace, CHVXResNoResult<DeleteFileSpaceMethod>, CHVXReqCreateFilespace,
    /* 38 */ CHVXResNoResult<SetFileSpaceMethod>, CHVXReqCheckPathExistence, CHVXResBool<CheckPathExistence>,
    /* 41 */ CHVXReqFSpacePathPath<ShowDeletedFiles>, CHVXResNoResult<ShowDeletedFiles>, CHVXReqShowFileVersions,
    /* 44 */ CHVXResNoResult<ShowFileVersions>, CHVXReqFSpacePath<GetProgressInfo>, CHVXResGetProgressInfo,
    /* 47 */ CHVXReqFSpacePath<CancelTransfer>, CHVXResNoResult<CancelTransfer>, CHVXReqNotifyRefresh,
    /* 50 */ CHVXReqNotifyLogin, CHVXReqNotifyLogoff, CHVXReqNotifyAddRemoveMirrorOK, CHVXReqNotifySyncFolderChanged,
    /* 54 */ CHVXReqNotifyAllowSetForegroundWindow, CHVXReqLogEvent, CHVXResLogEvent,
    /* 57 */ CHVXReqNoParams<CheckIsCurrentOrganizationReadOnly>, CHVXResBool<CheckIsCurrentOrganizationReadOnly>>;

constexpr int kManagerMessageCount = 59;
static_assert(std::tuple_size_v<ManagerMessages> == kManagerMessageCount);

std::string Frame(const CHVXRequestBase& message) {
  IpcTesting::MemoryWriter writer;
  WriteMessage(message, writer);
  return writer.Data();
}

// The archive text of the message: its frame without the length.
std::string Text(const CHVXRequestBase& message) { return Frame(message).substr(4); }

template <class T>
std::unique_ptr<T> ReadAs(const std::string& frame) {
  IpcTesting::MemoryReader reader(frame);
  return As<T>(ReadMessage(reader));
}

// The header, a message of class `number` derived directly from the root, and its root part.
std::string MessageText(int number, const std::string& fields) {
  return "22 serialization::archive 5 " + std::to_string(number) + " 1 0\n0 1 0\n1" + fields;
}

// A wide string's tokens with the separator before them.
std::string W(const std::wstring& text) {
  const std::u16string units = Common::ToUtf16(text);
  return " " + std::to_string(units.size()) + " " + IpcTesting::Utf16Bytes(units);
}

// ---- class numbers ----

// Calls f(std::integral_constant<std::size_t, I>()) for I from 0 to N - 1.
template <std::size_t N, class F>
void ForEachIndex(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>()), ...); }
  (std::make_index_sequence<N>());
}

TEST(ManagerMessageNumbers, EveryClassHasItsNumberInRegistrationOrder) {
  const PipeArchive::ClassTable& table = MessageClassTable();
  ForEachIndex<kManagerMessageCount>([&](auto number) {
    const std::type_index type = typeid(std::tuple_element_t<number, ManagerMessages>);
    EXPECT_EQ(table.NumberOf(type), static_cast<int>(number)) << type.name();
    const PipeArchive::ClassTable::Entry* entry = table.Find(static_cast<int>(number));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, type) << "number " << number;
  });
}

TEST(ManagerMessageNumbers, RecordsAndBasePartsHaveNoNumber) {
  const PipeArchive::ClassTable& table = MessageClassTable();
  EXPECT_EQ(table.NumberOf(typeid(CHVXReqFSpacePath<CheckPathExistence>)), -1);
  EXPECT_EQ(table.NumberOf(typeid(TUploadData)), -1);
  EXPECT_EQ(table.NumberOf(typeid(CHVXReqLogEvent::Event)), -1);
  EXPECT_EQ(table.NumberOf(typeid(LogEventData)), -1);
}

// ---- the frames the peers agree on ----

TEST(ManagerMessageBytes, RefreshNotificationIsTheFortySixByteFrame) {
  const std::string frame = Frame(CHVXReqNotifyRefresh());
  EXPECT_EQ(frame, std::string("\x2A\x00\x00\x00", 4) + "22 serialization::archive 5 49 1 0\n0 1 0\n1");
  EXPECT_EQ(frame.size(), 46u);
  EXPECT_NE(ReadAs<CHVXReqNotifyRefresh>(frame), nullptr);
}

TEST(ManagerMessageBytes, CanSyncRequestIsTheFiftyEightByteText) {
  const std::string frame = Frame(CHVXReqCanSync(L"D:\\Data"));
  EXPECT_EQ(frame, std::string("\x3A\x00\x00\x00", 4) + "22 serialization::archive 5 3 1 0\n0 1 0\n1 7 " +
                       std::string("D\0:\0\\\0D\0a\0t\0a\0", 14));
  EXPECT_EQ(frame.size(), 4u + 58u);
  const auto back = ReadAs<CHVXReqCanSync>(frame);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_path, L"D:\\Data");
}

// The wire order of every class with more than one field, or with a record.
struct FieldOrder {
  const char* name;
  std::shared_ptr<const CHVXRequestBase> message;
  std::string text;
};

void PrintTo(const FieldOrder& row, std::ostream* out) { *out << row.name; }

const Common::DateTime kVersion(Common::Date(2014, 3, 29), Common::Time(19, 13, 30, 500000));
// A date-time with the three preambles of its first occurrence in a message.
const std::string kFirstVersionTokens = " 0 0 0 0 2014 3 29 0 0 19 13 30 500000";

template <class T, class... Args>
std::shared_ptr<const CHVXRequestBase> Make(Args&&... args) {
  return std::make_shared<const T>(std::forward<Args>(args)...);
}

std::vector<FieldOrder> FieldOrders() {
  const TUploadData upload(-2, L"f", L"/d", L"L", true, {L"a", L"b"}, L"s", true);
  const TCopyMoveData copy(5, L"sf", L"/s/", L"tf", L"/t/", L"SL", L"TL",
                           {{L"a", kVersion, L"a2"}, {L"b", Common::DateTime(), L"b2"}}, TCopyMoveData::CopyVersions);

  CHVXReqLogEvent::Event event(55, 1, L"/a", L"", L"t");
  event.m_size = 7;

  return {
      {"IsLoggedWithoutLogin", Make<CHVXResIsLogged>(),
       MessageText(2, " 0" + W(L"") + W(L"") + W(L"") + W(L"") + " 0 0" + W(L"") + " 5")},
      {"IsLogged", Make<CHVXResIsLogged>(true, L"m", L"o", L"s", L"t", HVXClient::LoginError(L"e", 7)),
       MessageText(2, " 1" + W(L"m") + W(L"o") + W(L"s") + W(L"t") + " 0 0" + W(L"e") + " 7")},
      // Two rows, so that any two flags exchanged show in one of them.
      {"CanSync", Make<CHVXResCanSync>(true, false, false, true), MessageText(4, " 1 0 0 1")},
      {"CanSyncOtherFlags", Make<CHVXResCanSync>(true, true, false, false), MessageText(4, " 1 1 0 0")},
      // The job record, then its own fields; the file list is a collection record.
      {"UploadFiles", Make<CHVXReqUploadFiles>(upload),
       MessageText(5, " 0 0 -2" + W(L"f") + W(L"/d") + W(L"L") + " 1 0 0 2 0" + W(L"a") + W(L"b") + W(L"s") + " 1")},
      {"FileStreamOfUnknownSize", Make<CHVXReqGetFileStream>(L"f", L"p", -1),
       MessageText(7, W(L"f") + W(L"p") + " -1")},
      {"FileVersionStream", Make<CHVXReqGetFileVersionStream>(L"f", L"p", kVersion, 9),
       MessageText(8, W(L"f") + W(L"p") + kFirstVersionTokens + " 9")},
      {"FileStreamBegin", Make<CHVXResGetFileStreamBegin>(L"\\\\.\\pipe\\HVXDataPipe7"),
       MessageText(9, W(L"\\\\.\\pipe\\HVXDataPipe7"))},
      {"CreateMirrorPath", Make<CHVXReqGetCreateMirrorPath>(L"f", L"p", 3), MessageText(17, W(L"f") + W(L"p") + " 3")},
      // Entry, date-time, date and time preambles before the first entry only.
      {"CopyMoveWithTwoEntries", Make<CHVXReqCopyMove>(copy),
       MessageText(23, " 0 0 5" + W(L"sf") + W(L"/s/") + W(L"tf") + W(L"/t/") + W(L"SL") + W(L"TL") + " 0 0 2 0 0 0" +
                           W(L"a") + kFirstVersionTokens + W(L"a2") + W(L"b") + " 0 0 0 0 0 0 0" + W(L"b2") + " 2")},
      {"AddMirror", Make<CHVXReqAddMirror>(L"/p", CHVXReqAddMirror::RemoteToLocal), MessageText(29, W(L"/p") + " 2")},
      {"IsPathInMirror", Make<CHVXResIsPathInMirror>(5, true, false), MessageText(32, " 5 1 0")},
      {"ResourceACLLevel", Make<CHVXReqGetResourceACLLevel>(L"f", CHVXReqGetResourceACLLevel::kFilespace),
       MessageText(33, W(L"f") + " 1")},
      // The template base part: untracked, no object number; then the root part.
      {"CheckPathExistence", Make<CHVXReqCheckPathExistence>(L"f", L"p", true),
       "22 serialization::archive 5 39 1 0\n0 0 0 1 0\n1" + W(L"f") + W(L"p") + " 1"},
      {"ShowFileVersions",
       Make<CHVXReqShowFileVersions>(L"f", L"/d", L"n", L"L", std::numeric_limits<std::int64_t>::min()),
       MessageText(43, W(L"f") + W(L"/d") + W(L"n") + W(L"L") + " -9223372036854775808")},
      {"ProgressInfo", Make<CHVXResGetProgressInfo>(true, Common::Progress{5, -1}), MessageText(46, " 1 0 0 5 -1")},
      {"SyncFolderChanged", Make<CHVXReqNotifySyncFolderChanged>(L"/r", L"/r/c", true),
       MessageText(53, W(L"/r") + W(L"/r/c") + " 1")},
      {"LogEvent", Make<CHVXReqLogEvent>(event, L"Issuer", L"i"),
       MessageText(55, " 0 0 55 1" + W(L"/a") + W(L"") + W(L"t") + " 7" + W(L"Issuer") + W(L"i"))},
  };
}

class ManagerMessageWireOrder : public testing::TestWithParam<FieldOrder> {};

TEST_P(ManagerMessageWireOrder, FieldsGoInTheirOrder) {
  const std::string text = Text(*GetParam().message);
  EXPECT_EQ(text, GetParam().text);
  // And the text reads back to the same text.
  IpcTesting::MemoryReader reader(Frame(*GetParam().message));
  EXPECT_EQ(Text(*ReadMessage(reader)), text);
}

INSTANTIATE_TEST_SUITE_P(Classes, ManagerMessageWireOrder, testing::ValuesIn(FieldOrders()),
                         [](const testing::TestParamInfo<FieldOrder>& info) { return std::string(info.param.name); });

TEST(ManagerMessageBytes, LogEventLosesItsExceptionOnTheWay) {
  CHVXReqLogEvent::Event event(50, L"/a", std::make_shared<Common::ExAbort>());
  const auto back = ReadAs<CHVXReqLogEvent>(Frame(CHVXReqLogEvent(event, L"Issuer", L"i")));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_event.m_exception, nullptr);
  EXPECT_EQ(back->m_event.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_EQ(back->m_event.GetPath(), L"/a");
}

TEST(ManagerMessageBytes, ReceivedProgressIsStampedByTheReceiver) {
  Common::Progress old{1, 2};
  old.stamp -= std::chrono::hours(24 * 365);
  const auto back = ReadAs<CHVXResGetProgressInfo>(Frame(CHVXResGetProgressInfo(true, old)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_progress.done, 1);
  EXPECT_GT(back->m_progress.stamp, old.stamp);
}

// ---- every class, written and read back ----

// Values that differ from the defaults in every field: text outside the BMP, blanks and line feeds inside
// strings, 64-bit extremes.
const std::wstring kFilespace = L"fs-\U00010348-\u00e9";
const std::wstring kPath = L"/Ordner mit Leerzeichen/\U0001F4C1\nDatei.txt";
const std::wstring kPath2 = L"\U0001D11E zweiter Pfad ";
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TUploadData FullUpload() {
  return {kMax64,
          kFilespace,
          kPath,
          L"Quorlane \u203a Team",
          true,
          {L"/home/u/\U0001F600.txt", L"", L"/home/u/-leading dash"},
          L"/tmp/staging \U0001F4E6",
          true};
}

TCopyMoveData FullCopyMove() {
  return {kMin64,
          kFilespace,
          L"/Quelle/",
          L"fs-2",
          L"/Ziel \U0001F3AF/",
          L"Team \u203a Quelle",
          L"Team \u203a Ziel",
          {{L"a\U0001F600", kVersion, L"b"}, {L"c", Common::DateTime(), L"c (2)"}},
          TCopyMoveData::Move};
}

// Sample<T>::Make gives instances to send (the first one sets every field, later ones cover empty
// containers); Sample<T>::Fields every field that travels.
template <class T>
struct Sample {
  // Classes without fields of their own are exactly the root in size.
  static_assert(sizeof(T) == sizeof(CHVXRequestBase), "a class with fields needs a Sample");
  static std::vector<T> Make() { return {T()}; }
  static std::tuple<> Fields(const T&) { return {}; }
};

template <class Tag>
struct Sample<CHVXReqFSpacePath<Tag>> {
  static std::vector<CHVXReqFSpacePath<Tag>> Make() { return {{kFilespace, kPath}}; }
  static auto Fields(const CHVXReqFSpacePath<Tag>& m) { return std::tie(m.m_filespaceId, m.m_path); }
};

template <class Tag>
struct Sample<CHVXReqFSpacePathPath<Tag>> {
  static std::vector<CHVXReqFSpacePathPath<Tag>> Make() { return {{kFilespace, kPath, kPath2}}; }
  static auto Fields(const CHVXReqFSpacePathPath<Tag>& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_path2); }
};

template <class Tag>
struct Sample<CHVXResPath<Tag>> {
  static std::vector<CHVXResPath<Tag>> Make() { return {CHVXResPath<Tag>(kPath)}; }
  static auto Fields(const CHVXResPath<Tag>& m) { return std::tie(m.m_path); }
};

template <class Tag>
struct Sample<CHVXResBool<Tag>> {
  static std::vector<CHVXResBool<Tag>> Make() { return {CHVXResBool<Tag>(true)}; }
  static auto Fields(const CHVXResBool<Tag>& m) { return std::tie(m.m_value); }
};

template <>
struct Sample<CHVXResponseError> {
  static std::vector<CHVXResponseError> Make() {
    CHVXResponseError error(L"Zugriff verweigert \U0001F512\n");
    error.m_detail = "SHOULD_CHANGE_PASSWORD";
    return {error};
  }
  static auto Fields(const CHVXResponseError& m) { return std::tie(m.m_message, m.m_detail); }
};

template <>
struct Sample<CHVXResIsLogged> {
  static std::vector<CHVXResIsLogged> Make() {
    return {{true, L"m\U0001F600", L"org-1", L"kurz", L"Titel \u00e9", HVXClient::LoginError(L"bad \U0001F511", -3)}};
  }
  static auto Fields(const CHVXResIsLogged& m) {
    return std::tie(m.m_logged, m.m_memberId, m.m_orgId, m.m_orgShortname, m.m_orgTitle, m.m_loginError);
  }
};

template <>
struct Sample<CHVXReqCanSync> {
  static std::vector<CHVXReqCanSync> Make() { return {CHVXReqCanSync(kPath)}; }
  static auto Fields(const CHVXReqCanSync& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXResCanSync> {
  static std::vector<CHVXResCanSync> Make() { return {{true, true, true, true}, {false, true, false, true}}; }
  static auto Fields(const CHVXResCanSync& m) {
    return std::tie(m.m_canSync, m.m_limitReached, m.m_accessDenied, m.m_isLocal);
  }
};

template <>
struct Sample<CHVXReqUploadFiles> {
  static std::vector<CHVXReqUploadFiles> Make() {
    TUploadData noFiles = FullUpload();
    noFiles.m_files.clear();
    return {CHVXReqUploadFiles(FullUpload()), CHVXReqUploadFiles(noFiles)};
  }
  static auto Fields(const CHVXReqUploadFiles& m) {
    const TUploadData& d = m.m_data;
    return std::tie(d.m_ownerWindow, d.m_filespaceId, d.m_folderPath, d.m_location, d.m_move, d.m_files,
                    d.m_stagingFolder, d.m_newFile);
  }
};

template <>
struct Sample<CHVXReqGetFileStream> {
  static std::vector<CHVXReqGetFileStream> Make() { return {{kFilespace, kPath, kMax64}, {kFilespace, kPath, -1}}; }
  static auto Fields(const CHVXReqGetFileStream& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_size); }
};

template <>
struct Sample<CHVXReqGetFileVersionStream> {
  static std::vector<CHVXReqGetFileVersionStream> Make() { return {{kFilespace, kPath, kVersion, kMin64}}; }
  static auto Fields(const CHVXReqGetFileVersionStream& m) {
    return std::tie(m.m_filespaceId, m.m_path, m.m_version, m.m_size);
  }
};

template <>
struct Sample<CHVXResGetFileStreamBegin> {
  static std::vector<CHVXResGetFileStreamBegin> Make() { return {CHVXResGetFileStreamBegin(L"\\\\.\\pipe\\HVX 1")}; }
  static auto Fields(const CHVXResGetFileStreamBegin& m) { return std::tie(m.m_pipeName); }
};

template <>
struct Sample<CHVXReqGetCreateMirrorPath> {
  static std::vector<CHVXReqGetCreateMirrorPath> Make() { return {{kFilespace, kPath, -2147483647 - 1}}; }
  static auto Fields(const CHVXReqGetCreateMirrorPath& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_mode); }
};

template <>
struct Sample<CHVXReqCopyMove> {
  static std::vector<CHVXReqCopyMove> Make() {
    TCopyMoveData noEntries = FullCopyMove();
    noEntries.m_entries.clear();
    return {CHVXReqCopyMove(FullCopyMove()), CHVXReqCopyMove(noEntries)};
  }
  static auto Fields(const CHVXReqCopyMove& m) {
    const TCopyMoveData& d = m.m_data;
    return std::tie(d.m_ownerWindow, d.m_sourceFilespaceId, d.m_sourceFolderPath, d.m_targetFilespaceId,
                    d.m_targetFolderPath, d.m_sourceLocation, d.m_targetLocation, d.m_entries, d.m_operation);
  }
};

template <>
struct Sample<CHVXReqRemoveMirror> {
  static std::vector<CHVXReqRemoveMirror> Make() { return {CHVXReqRemoveMirror(kPath)}; }
  static auto Fields(const CHVXReqRemoveMirror& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXReqAddMirror> {
  static std::vector<CHVXReqAddMirror> Make() { return {{kPath, CHVXReqAddMirror::BothWays}}; }
  static auto Fields(const CHVXReqAddMirror& m) { return std::tie(m.m_path, m.m_mode); }
};

template <>
struct Sample<CHVXReqIsPathInMirror> {
  static std::vector<CHVXReqIsPathInMirror> Make() { return {CHVXReqIsPathInMirror(kPath)}; }
  static auto Fields(const CHVXReqIsPathInMirror& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXResIsPathInMirror> {
  static std::vector<CHVXResIsPathInMirror> Make() { return {{-1, true, true}}; }
  static auto Fields(const CHVXResIsPathInMirror& m) { return std::tie(m.m_state, m.m_isRoot, m.m_automaticSync); }
};

template <>
struct Sample<CHVXReqGetResourceACLLevel> {
  static std::vector<CHVXReqGetResourceACLLevel> Make() { return {{kFilespace, 2147483647}}; }
  static auto Fields(const CHVXReqGetResourceACLLevel& m) { return std::tie(m.m_resourceId, m.m_resourceType); }
};

template <>
struct Sample<CHVXResGetResourceACLLevel> {
  static std::vector<CHVXResGetResourceACLLevel> Make() { return {CHVXResGetResourceACLLevel(5)}; }
  static auto Fields(const CHVXResGetResourceACLLevel& m) { return std::tie(m.m_level); }
};

template <>
struct Sample<CHVXReqDeleteFileSpace> {
  static std::vector<CHVXReqDeleteFileSpace> Make() { return {CHVXReqDeleteFileSpace(kFilespace)}; }
  static auto Fields(const CHVXReqDeleteFileSpace& m) { return std::tie(m.m_filespaceId); }
};

template <>
struct Sample<CHVXReqCreateFilespace> {
  static std::vector<CHVXReqCreateFilespace> Make() { return {CHVXReqCreateFilespace(L"org \U0001F3E2")}; }
  static auto Fields(const CHVXReqCreateFilespace& m) { return std::tie(m.m_orgId); }
};

template <>
struct Sample<CHVXReqCheckPathExistence> {
  static std::vector<CHVXReqCheckPathExistence> Make() { return {{kFilespace, kPath, true}}; }
  static auto Fields(const CHVXReqCheckPathExistence& m) { return std::tie(m.m_filespaceId, m.m_path, m.m_isFile); }
};

template <>
struct Sample<CHVXReqShowFileVersions> {
  static std::vector<CHVXReqShowFileVersions> Make() { return {{kFilespace, kPath, kPath2, L"Team \u203a", kMax64}}; }
  static auto Fields(const CHVXReqShowFileVersions& m) {
    return std::tie(m.m_filespaceId, m.m_folderPath, m.m_fileName, m.m_location, m.m_ownerWindow);
  }
};

template <>
struct Sample<CHVXResGetProgressInfo> {
  static std::vector<CHVXResGetProgressInfo> Make() { return {{true, Common::Progress{kMax64, kMin64}}}; }
  // The stamp does not travel.
  static auto Fields(const CHVXResGetProgressInfo& m) {
    return std::tie(m.m_found, m.m_progress.done, m.m_progress.total);
  }
};

template <>
struct Sample<CHVXReqNotifyAddRemoveMirrorOK> {
  static std::vector<CHVXReqNotifyAddRemoveMirrorOK> Make() { return {CHVXReqNotifyAddRemoveMirrorOK(kPath)}; }
  static auto Fields(const CHVXReqNotifyAddRemoveMirrorOK& m) { return std::tie(m.m_path); }
};

template <>
struct Sample<CHVXReqNotifySyncFolderChanged> {
  static std::vector<CHVXReqNotifySyncFolderChanged> Make() { return {{kPath, kPath2, true}}; }
  static auto Fields(const CHVXReqNotifySyncFolderChanged& m) { return std::tie(m.m_path, m.m_path2, m.m_flag); }
};

template <>
struct Sample<CHVXReqLogEvent> {
  static std::vector<CHVXReqLogEvent> Make() {
    CHVXReqLogEvent::Event event(-5, 3, kPath, kPath2, L"Text\nmit Zeilenumbruch \U0001F4DD");
    event.SetSize(kMin64);
    return {{event, L"NamespaceExtension", L"explorer \U0001F5C2"}};
  }
  // The exception does not travel.
  static auto Fields(const CHVXReqLogEvent& m) {
    const CHVXReqLogEvent::Event& e = m.m_event;
    return std::tie(e.m_code, e.m_level, e.m_path, e.m_path2, e.m_text, e.m_size, m.m_issuerName, m.m_issuerInstance);
  }
};

template <class T>
class ManagerMessageRoundTrip : public testing::Test {};

template <class Tuple>
struct AsTypes;
template <class... T>
struct AsTypes<std::tuple<T...>> {
  using type = testing::Types<T...>;
};

TYPED_TEST_SUITE(ManagerMessageRoundTrip, AsTypes<ManagerMessages>::type);

TYPED_TEST(ManagerMessageRoundTrip, EveryFieldComesBackEqual) {
  using S = Sample<TypeParam>;
  for (const TypeParam& sent : S::Make()) {
    const std::string frame = Frame(sent);
    const auto received = ReadAs<TypeParam>(frame);
    ASSERT_NE(received, nullptr) << "read back as another class";
    EXPECT_EQ(S::Fields(*received), S::Fields(sent));
    EXPECT_EQ(Frame(*received), frame);
  }
}

TYPED_TEST(ManagerMessageRoundTrip, TheFirstSampleSetsEveryField) {
  using S = Sample<TypeParam>;
  const TypeParam empty{};
  const auto sample = S::Make().front();
  const auto set = S::Fields(sample);
  const auto unset = S::Fields(empty);
  ForEachIndex<std::tuple_size_v<decltype(set)>>(
      [&](auto field) { EXPECT_NE(std::get<field>(set), std::get<field>(unset)) << "field " << field; });
}

}  // namespace
