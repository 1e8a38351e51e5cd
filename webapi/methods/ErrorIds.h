#pragma once
// The error identifiers by which the web service names a failure (the "errorid" of its answer). Callers
// compare a failure with them through HVXClient::IsAPIFailureWithErrorId.

namespace HVXClient::ErrorIds {

inline constexpr char WRONG_PATH[] = "WRONG_PATH";
inline constexpr char FILE_DOES_NOT_EXIST[] = "FILE_DOES_NOT_EXIST";
inline constexpr char FILE_ALREADY_EXIST[] = "FILE_ALREADY_EXIST";
inline constexpr char FOLDER_ALREADY_EXIST[] = "FOLDER_ALREADY_EXIST";
inline constexpr char MAX_LOGINS_EXCEEDS[] = "MAX_LOGINS_EXCEEDS";
inline constexpr char SHOULD_CHANGE_PASSWORD[] = "SHOULD_CHANGE_PASSWORD";
inline constexpr char INVALID_VALUE[] = "INVALID_VALUE";
inline constexpr char INFORMATION_DOES_NOT_MATCH[] = "INFORMATION_DOES_NOT_MATCH";
inline constexpr char OPERATION_NOT_PERMITTED[] = "OPERATION_NOT_PERMITTED";
inline constexpr char USER_HAS_NO_AUTHORITY_TO_RESOURCE[] = "USER_HAS_NO_AUTHORITY_TO_RESOURCE";
inline constexpr char INVALID_OPERATION_FILE_IS_LOCKED[] = "INVALID_OPERATION_FILE_IS_LOCKED";
inline constexpr char INVALID_DELETE_MODIFY_DATE[] = "INVALID_DELETE_MODIFY_DATE";
inline constexpr char ACCESS_TO_FILESPACE_DENIED[] = "ACCESS_TO_FILESPACE_DENIED";
inline constexpr char FILESPACE_DOES_NOT_EXIST[] = "FILESPACE_DOES_NOT_EXIST";
inline constexpr char FOLDER_DOES_NOT_EXIST[] = "FOLDER_DOES_NOT_EXIST";
inline constexpr char SOME_ERROR_NO_MESSAGE[] = "SOME_ERROR_NO_MESSAGE";

}  // namespace HVXClient::ErrorIds
