// The text a user reads for every failure of the system, in both editions.
#include "usertext/ExceptionText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/AsyncIo.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Invalidable.h"
#include "common/Json.h"
#include "common/LogText.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/tests/TestSupport.h"
#include "sync/simplesync/ExSimpleSync.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"
#include "webapi/transport/JobExceptions.h"
#include "webapi/transport/ProxyDiscovery.h"

namespace {

using namespace HVXClient;
using IpcTest::ScopedEnv;
using IpcTest::TempFolder;

// SetUp stores this as the service address and Cases builds the expected texts from it, so the
// address has to come back from the registry unchanged, closing slash included.
constexpr wchar_t kUrl[] = L"https://hvx.example.test/";
// The proxy hint that the desktop edition adds to a failed connection.
constexpr wchar_t kProxyHint[] =
    L"\nIf you use a proxy server, please check the proxy settings and retry connecting with HVX Dazozuvi.";
// The fixed texts are written out here and not loaded from the string table, so a changed wording
// or a wrong text id shows as a failed case.
constexpr wchar_t kInternal[] = L"Application internal error, this shouldn't happen";
// This sentence opens the fallback for a class without a rule, but also the texts for
// ERROR_SUCCESS and for an error number the system has no message for. The part in brackets after
// it tells the cases apart.
constexpr wchar_t kCannot[] = L"Can't perform required operation";
// The digit at the end of this name and the next is the system error number the cases pass in.
// Both texts have no line end, since SystemErrorToText trims the white space around a message.
constexpr wchar_t kNotFound2[] = L"The system cannot find the file specified.";
constexpr wchar_t kDenied5[] = L"Access is denied.";

// A failure of a class that no rule knows, with an inner failure.
class ExWrapper final : public Common::ExceptionImpl<ExWrapper, Common::Exception> {
 public:
  // A null `nested` is allowed: GetNested then returns null, which InnerText takes as no inner
  // failure.
  explicit ExWrapper(std::shared_ptr<const Common::Exception> nested) : m_nested(std::move(nested)) {}
  // The pointer is borrowed from m_nested and is good only as long as this object or another owner
  // keeps the inner failure alive.
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // The literal has static storage, so the returned pointer stays valid, and the expected texts of
  // the two wrapper cases repeat this word.
  const char* what() const noexcept override { return "wrapper"; }

 private:
  // Shared, so that a copy of the wrapper refers to the same inner failure and copying needs no
  // knowledge of its class.
  std::shared_ptr<const Common::Exception> m_nested;
};

// Builds an inner failure. The result type is the common base, as the constructors of the outer
// failures want it, so T has to derive from Common::Exception; a standard exception would not
// compile here. The object keeps its real class, which the rules find again by dynamic_cast.
template <class T, class... Args>
std::shared_ptr<const Common::Exception> Make(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

// The method name is not a constructor argument, so it is set afterwards. The cases use this with
// reason 0, a failed transfer, to check the " (getfile)" style ending; the result is a value that
// the caller moves into a shared pointer.
ExCurl CurlWithMethod(int reason, int error, std::string method) {
  ExCurl e(reason, error);
  e.SetMethodName(std::move(method));
  return e;
}

// The registry accessor is process-wide and made on first use: one set of hives of the program's own serves
// every test.
void UseHivesOfOurOwn() {
  // Statics are made on the first call and in this order, so the folder exists before its path is
  // used. They are destroyed in reverse order, so the folder outlives the three settings that
  // point into it. Later calls do nothing.
  static const TempFolder folder;
  static const ScopedEnv machine("HVX_MACHINE_HIVE_DIR", (folder.path() / "etc").string());
  static const ScopedEnv user("HVX_USER_HIVE_DIR", (folder.path() / "user").string());
  static const ScopedEnv server("HVX_SERVER_HIVE_DIR", (folder.path() / "srv").string());
}

// The service address set.
class ExceptionTextTest : public ::testing::Test {
 protected:
  // The hives must be redirected before the first call of CRegistryAccessor::instance(), because
  // the accessor is made then and kept for the whole process.
  void SetUp() override {
    UseHivesOfOurOwn();
    // Written before each test and not once for all, since the last test deletes the address and
    // then stores another one; this keeps the tests independent of their order.
    CRegistryAccessor::instance()->WriteMachineString(L"URL", kUrl);
  }
};

// One row of the table: how to make a failure and what a user should read for it in each edition.
struct Case {
  // Printed when the comparison fails; the loop over the cases has no other way to say which row
  // it was.
  const char* name;
  // A maker and not a finished object, so the failure is built anew for each edition while that
  // edition is in force. The pointer is to std::exception, which lets rows hold standard
  // exceptions as well as the program's own.
  std::function<std::shared_ptr<const std::exception>()> failure;
  std::wstring desktop;
  // Empty can stand for "the same" without hiding a real expectation, because ExceptionToUserText
  // gives no empty text.
  std::wstring server;  // empty: the same as in the desktop edition
};

// The numbers in the rows are the raw values of the classes' enumerations. For ExCurl, for
// example, 0 is a transfer, 2 a bad URL and 4 the writer. Renumbering an enumeration therefore
// breaks rows here even when the formatter itself still works.
std::vector<Case> Cases() {
  // Held as std::wstring because the rows join it to literals with +, which two plain wide
  // literals or arrays do not support.
  const std::wstring url = kUrl;
  const std::wstring internal = kInternal;
  const std::wstring cannot = kCannot;
  return {
      // The web client's transport: the curl-code table, with the proxy hint in the desktop edition only.
      {"curl 7 with method", [] { return std::make_shared<ExCurl>(CurlWithMethod(0, 7, "getfile")); },
       L"Unable to connect to " + url + L". Please check your internet connection" + kProxyHint + L" (getfile)",
       L"Unable to connect to " + url + L". Please check your internet connection (getfile)"},
      {"curl 6", [] { return std::make_shared<ExCurl>(0, 6); },
       L"Unable to resolve server name " + url + L". Please check your internet connection settings" + kProxyHint,
       L"Unable to resolve server name " + url + L". Please check your internet connection settings"},
      {"curl 28 names no address", [] { return std::make_shared<ExCurl>(0, 28); }, L"Operation timed out", L""},
      {"curl 60", [] { return std::make_shared<ExCurl>(0, 60); }, L"SSL cacert error while connecting to " + url, L""},
      // What the TLS layer told apart, and a proxy's refused login, have texts of their own.
      {"curl 60 for a certificate of another host",
       [] {
         // Code 60 has a row of its own in the curl table, as the case before this one shows. The
         // fault set on the next line must win over it, because TlsFaultText is asked before the
         // table is searched; the method name is still added at the end.
         auto e = std::make_shared<ExCurl>(CurlWithMethod(0, 60, "getfile"));
         e->SetTlsFault(ExCurl::kHostNameMismatch);
         return e;
       },
       L"SSL: the certificate of " + url + L" is made out to another host name (getfile)", L""},
      {"curl 35 below the TLS floor",
       [] {
         // The same precedence for code 35, which is in the table too. No method name is set, so
         // the expected text ends without brackets.
         auto e = std::make_shared<ExCurl>(0, 35);
         e->SetTlsFault(ExCurl::kTlsVersionRefused);
         return e;
       },
       L"The server " + url +
           L" offers only TLS versions older than 1.2, which are not safe: the connection was refused",
       L""},
      {"proxy refused the login it was given",
       [] {
         return std::make_shared<ExCurl>(ExCurl::ProxyLogin(401, "10.0.0.1:3128",
                                                            "j\xc3\xb6"
                                                            "e"));
       },
       L"The proxy server 10.0.0.1:3128 refused the login \"j\u00f6e\" while connecting to " + url +
           L". Please check the proxy user name and password in the connection settings",
       L""},
      {"proxy wants a login",
       [] {
         // The empty user name, not the change from 401 to 407, selects the "requires a login"
         // text: ProxyLoginText does not look at the status. The method name is set as well, to
         // check that this text also gets the appendix.
         ExCurl e = ExCurl::ProxyLogin(407, "10.0.0.1:3128", "");
         e.SetMethodName("login");
         return std::make_shared<ExCurl>(e);
       },
       L"The proxy server 10.0.0.1:3128 requires a login while connecting to " + url +
           L". Please enter the proxy user name and password in the connection settings (login)",
       L""},
      // A proxy script whose answer names no proxy, as the transport fails the request's preparation: the
      // script and its answer (the network's text, in its visible form) are named.
      {"proxy script answers no proxy",
       [] {
         // The reason is kOption, which alone would read "Can't setup request". With an inner
         // failure, CurlText hands over to that failure's own text, so the outer reason does not
         // appear. The escape character in the answer has to come out as the four visible
         // characters \x1b. At 16 characters the answer is well under the limit of 200 and is not
         // shortened.
         return std::make_shared<ExCurl>(ExCurl::kOption, 0, 0,
                                         Common::CloneException(HVXClient::ExProxyScriptAnswer(
                                             "http://wpad.corp.example/wpad.dat", "PROXY a:port\x1b[2J")));
       },
       L"The system's proxy setting cannot be followed: its proxy script http://wpad.corp.example/wpad.dat answered "
       L"\"PROXY a:port\\x1b[2J\", which names no proxy server. Please check the proxy settings",
       L""},
      {"curl 78, the last row", [] { return std::make_shared<ExCurl>(0, 78); }, L"Remote file not found on " + url,
       L""},
      {"curl code without a text", [] { return std::make_shared<ExCurl>(CurlWithMethod(0, 4, "dir")); },
       cannot + L" (dir) (CURL code = 4, reason = 0, server = " + url + L")", L""},
      {"curl bad URL", [] { return std::make_shared<ExCurl>(2, 3); }, L"Invalid URL (" + url + L")", L""},
      {"curl internal step", [] { return std::make_shared<ExCurl>(6, 0, 41, Make<Common::ExAbort>()); },
       internal + L"\n[Curl error, detail = 41, error = 0, server = " + url + L"]\nOperation aborted", L""},
      {"curl writer with inner: the inner's whole text",
       [] { return std::make_shared<ExCurl>(4, 0, 0, Make<Common::ExFile>(5, L"/tmp/x", 112)); },
       L"Can't access file:\n/tmp/x\nThere is not enough space on the disk.", L""},
      {"curl option", [] { return std::make_shared<ExCurl>(1, 0); }, L"Can't setup request", L""},
      {"curl writer", [] { return std::make_shared<ExCurl>(4, 0); }, L"Can't store downloaded data", L""},
      {"curl reader", [] { return std::make_shared<ExCurl>(5, 0); }, L"Can't read data to upload", L""},
      {"curl other reason", [] { return std::make_shared<ExCurl>(3, 0); },
       cannot + L" (CURL code = 0, reason = 3, server = " + url + L")", L""},

      // Answers the client cannot use.
      {"client 0", [] { return std::make_shared<ExClient>(0); }, L"Invalid response from HVX service", L""},
      {"client 1", [] { return std::make_shared<ExClient>(1); },
       L"Invalid response from HVX service (element type mismatch)", L""},
      {"client 2", [] { return std::make_shared<ExClient>(2); }, L"Invalid response from HVX service (object expected)",
       L""},
      {"client 3", [] { return std::make_shared<ExClient>(3); }, L"Invalid response from HVX service (array expected)",
       L""},
      {"client 4", [] { return std::make_shared<ExClient>(4); }, internal + L"\n[method requires authentication]", L""},
      {"client 0 with inner", [] { return std::make_shared<ExClient>(0, Make<Common::ExJsonPairNotFound>("name")); },
       L"Invalid response from HVX service\nJson value not found : ExJsonPairNotFound: key = name", L""},
      {"client reason without text", [] { return std::make_shared<ExClient>(7); },
       cannot + L" (HVXClient::ExClient, what = 'ExClient: reason = 7')", L""},

      // The service's refusals.
      {"API failure with message",
       [] { return std::make_shared<ExAPIFailure>(0, 200, "FILE_ALREADY_EXIST", "File exists \xC3\xA9"); },
       L"HVX service error: File exists \u00e9", L""},
      {"API failure without message", [] { return std::make_shared<ExAPIFailure>(0, 200, "ACCESS_DENIED"); },
       L"HVX service error: ACCESS_DENIED", L""},
      {"API failure with the service's exception",
       [] {
         // The message is empty, so the error id INTERNAL takes its place. The two line feeds
         // after it have different sources: one is put in by InnerText before any inner text, the
         // other is the first character of the service-exception text itself. The two trace
         // entries follow, each on its own line.
         return std::make_shared<ExAPIFailure>(
             0, 200, "INTERNAL", "", std::map<std::string, std::wstring>{},
             Make<ExAPIInternalError>("DbError", "gone", std::vector<std::string>{"at a()", "at b()"}));
       },
       L"HVX service error: INTERNAL\n\nException class: DbError\nMessage: gone\nStack trace:\nat a()\nat b()", L""},
      {"API failure not confirmed", [] { return std::make_shared<ExAPIFailure>(2, 200); },
       L"HVX service returned non-success response", L""},
      {"API failure by status 503", [] { return std::make_shared<ExAPIFailure>(1, 503); },
       L"Unable to connect to " + url + L" (HTTP 503). Please check your internet connection" + kProxyHint,
       L"Unable to connect to " + url + L" (HTTP 503). Please check your internet connection"},
      {"API failure without anything", [] { return std::make_shared<ExAPIFailure>(0, 200); },
       cannot + L" (ExAPIFailure with empty ErrorID and status code = 200)", L""},
      {"service exception", [] { return std::make_shared<ExAPIInternalError>("E", "M", std::vector<std::string>{}); },
       L"\nException class: E\nMessage: M\nStack trace:", L""},
      {"login refused", [] { return std::make_shared<ExLoginFailed>(L"whatever", "u", "o", 3); },
       L"The Member ID, organization, and password combination is not correct", L""},
      {"ticket expired", [] { return std::make_shared<HVXClient::ExTicketExpired>(); },
       L"The login to " + url + L" has expired. Please try again; if that fails, log off and log in again", L""},

      // The local scanner, uploads, copies and moves.
      {"scanner file time", [] { return std::make_shared<ExDirectoryScanner>(1, 87, L"/home/u/a:b"); },
       L"Can't get time of file:\n/home/u/a:b\nThe parameter is incorrect.", L""},
      {"scanner failed: only the inner text",
       [] { return std::make_shared<ExDirectoryScanner>(0, 0, L"", Make<Common::ExFileList>(0, L"/d", 5)); },
       L"\nCan't enumerate files in folder:\n/d\n" + std::wstring(kDenied5), L""},
      {"scanner other reason", [] { return std::make_shared<ExDirectoryScanner>(5, 5, L"/x"); },
       L"\n" + std::wstring(kDenied5), L""},
      {"upload aborted", [] { return std::make_shared<ExUpload>(0, L"", Make<Common::ExAbort>()); },
       L"Upload failed\nOperation aborted", L""},
      {"upload scan: the scanner's rule",
       [] { return std::make_shared<ExUpload>(1, L"", Make<ExDirectoryScanner>(1, 87, L"/p")); },
       L"Can't get time of file:\n/p\nThe parameter is incorrect.", L""},
      {"upload file: the innermost file failure in the system's words",
       [] { return std::make_shared<ExUpload>(2, L"/l/a", Make<ExClient>(0, Make<Common::ExFile>(0, L"/l/a", 32))); },
       L"Can't upload file:\n/l/a\nThe process cannot access the file because it is being used by another process.",
       L""},
      {"upload folder", [] { return std::make_shared<ExUpload>(3, L"/r/f", Make<ExAPIFailure>(0, 200, "DENIED")); },
       L"Can't create folder:\n/r/f\nHVX service error: DENIED", L""},
      {"upload delete after move", [] { return std::make_shared<ExUpload>(4, L"/l/a"); }, L"Can't delete file:\n/l/a",
       L""},
      {"upload reason without text", [] { return std::make_shared<ExUpload>(9, L""); },
       cannot + L" (HVXClient::ExUpload, what = 'ExUpload: reason = 9')", L""},
      {"copy listing", [] { return std::make_shared<ExBatchCopyMove>(0, L"/f\u00e9/", Make<ExCurl>(0, 28)); },
       L"Can't enumerate files in folder:\n/f\u00e9/\nOperation timed out", L""},
      {"copy entry missing", [] { return std::make_shared<ExBatchCopyMove>(1, L"/f/x"); },
       L"Directory entry not found\n/f/x", L""},
      {"copy failed", [] { return std::make_shared<ExBatchCopyMove>(2, L"/f/x", Make<ExAPIFailure>(0, 200, "E")); },
       L"Can't copy file or folder:\n/f/x\nHVX service error: E", L""},
      {"move failed", [] { return std::make_shared<ExBatchCopyMove>(3, L"/f/x"); }, L"Can't move file or folder:\n/f/x",
       L""},
      {"versions failed", [] { return std::make_shared<ExBatchCopyMove>(4, L"/f/x"); },
       L"Can't get versions for the file:\n/f/x", L""},

      // Files.
      {"file open", [] { return std::make_shared<Common::ExFile>(0, L"/a", 2); },
       L"Can't open file:\n/a\n" + std::wstring(kNotFound2), L""},
      {"file time", [] { return std::make_shared<Common::ExFile>(2, L"/a", 5); },
       L"Can't get time of file:\n/a\n" + std::wstring(kDenied5), L""},
      {"file information", [] { return std::make_shared<Common::ExFile>(7, L"/a", 5); },
       L"Can't retrieve file information:\n/a\n" + std::wstring(kDenied5), L""},
      {"file write", [] { return std::make_shared<Common::ExFile>(5, L"/a", 112); },
       L"Can't access file:\n/a\nThere is not enough space on the disk.", L""},
      {"file list", [] { return std::make_shared<Common::ExFileList>(0, L"/d", 3); },
       L"Can't enumerate files in folder:\n/d\nThe system cannot find the path specified.", L""},
      {"file list at its end", [] { return std::make_shared<Common::ExFileList>(1, L"", 0); },
       internal + L"\n[end of file list]", L""},
      {"file list other", [] { return std::make_shared<Common::ExFileList>(4, L"/d", 5); },
       L"\n" + std::wstring(kDenied5), L""},

      // The cache of opened files.
      {"cache bad key", [] { return std::make_shared<ExSimpleSync>(0, L"", L"a"); },
       internal + L"\n[bad filespaceid/path]", L""},
      {"cache file not found", [] { return std::make_shared<ExSimpleSync>(1, L"123", L"/a/b.docx"); },
       L"Error while making mirror of file: /a/b.docx\nFile not found", L""},
      {"cache download", [] { return std::make_shared<ExSimpleSync>(4, L"1", L"/a", Make<ExCurl>(0, 28)); },
       L"Error while making mirror of file: /a\nOperation timed out", L""},

      // The system.
      {"abort", [] { return std::make_shared<Common::ExAbort>(); }, L"Operation aborted", L""},
      {"system error with its own text", [] { return std::make_shared<ExSystemErrorMisc>(L"Can't do it", 5); },
       L"Can't do it\n" + std::wstring(kDenied5), L""},
      {"system error with its own text and no error", [] { return std::make_shared<ExSystemErrorMisc>(L"Hm", 0); },
       L"Hm\n" + cannot + L" (ExSystemError with ERROR_SUCCESS)", L""},
      {"pipe 2", [] { return std::make_shared<ExPipe>(2, 2); },
       internal + L"\n[Pipe error, reason = 2, error = 2]\n" + kNotFound2, L""},
      {"pipe 7", [] { return std::make_shared<ExPipe>(7, 0); }, internal + L"\n[Pipe error, reason = 7, error = 0]",
       L""},
      {"error answer", [] { return std::make_shared<ExErrorResponse>(L"Server said %s", "D"); }, L"Server said %s",
       L""},
      {"internal error", [] { return std::make_shared<ExInternalError>(5, 0); },
       internal + L"\n[Generic error, reason = 5, error = 0]", L""},
      {"internal error with detail", [] { return std::make_shared<ExInternalError>(3, std::string("GetFile"), "x"); },
       internal + L"\n[Generic error, reason = 3, error = 0, details = GetFile]", L""},
      {"internal error without a system text", [] { return std::make_shared<ExInternalError>(0, 12); },
       internal + L"\n[Generic error, reason = 0, error = 12]\n" + cannot + L" (ExSystemError with error code = 12)",
       L""},
      {"registry open", [] { return std::make_shared<ExRegistryError>(0, 2, L"URL"); },
       L"Error accessing the application settings. Make sure the application is properly installed. Could not open "
       L"parameter 'URL'.\n" +
           std::wstring(kNotFound2),
       L""},
      {"registry read", [] { return std::make_shared<ExRegistryError>(1, 234, L"Log"); },
       L"Error accessing the application settings. Make sure the application is properly installed. Could not get "
       L"value "
       L"for 'Log'.\nMore data is available.",
       L""},
      {"registry write", [] { return std::make_shared<ExRegistryError>(2, 5, L"Log"); },
       L"Error accessing the application settings. Make sure the application is properly installed. Could not set "
       L"value "
       L"for 'Log'.\n" +
           std::wstring(kDenied5),
       L""},
      {"registry delete", [] { return std::make_shared<ExRegistryError>(3, 5, L"Log"); },
       L"Error accessing the application settings. Make sure the application is properly installed. Could not delete "
       L"parameter 'Log'.\n" +
           std::wstring(kDenied5),
       L""},
      {"registry other", [] { return std::make_shared<ExRegistryError>(8, 5, L"Log"); },
       L"Error accessing the application settings. Make sure the application is properly installed.\n" +
           std::wstring(kDenied5),
       L""},
      {"folder create", [] { return std::make_shared<Common::ExFileUtils>(0, L"/n", L"", 183); },
       L"Can't create folder:\n/n\nCannot create a file when that file already exists.", L""},
      {"move", [] { return std::make_shared<Common::ExFileUtils>(1, L"/dst", L"/src", 5); },
       L"Can't move file or folder from:\n/src\nto:\n/dst\n" + std::wstring(kDenied5) +
           L"\nPlease re-sync folders. If error appears again please manually resolve rename conflict.",
       L""},
      {"attributes", [] { return std::make_shared<Common::ExFileUtils>(2, L"/n", L"", 5); },
       L"Can't get attributes of file or folder:\n/n\n" + std::wstring(kDenied5), L""},
      {"delete file", [] { return std::make_shared<Common::ExFileUtils>(4, L"/n", L"", 32); },
       L"Can't delete file:\n/n\nThe process cannot access the file because it is being used by another process.", L""},
      {"delete folder", [] { return std::make_shared<Common::ExFileUtils>(5, L"/n", L"", 145); },
       L"Can't delete folder:\n/n\nThe directory is not empty.", L""},
      {"other file operation", [] { return std::make_shared<Common::ExFileUtils>(3, L"/n", L"", 5); },
       L"Can't access file:\n/n\n" + std::wstring(kDenied5), L""},
      {"another system error", [] { return std::make_shared<Common::ExSysHandleAsyncWrite>(109); },
       L"The pipe has been ended.", L""},
      {"a system error's reason where its number has none",
       [] { return std::make_shared<Common::ExSysHandleAsyncWrite>(1, 40); },
       L"Too many levels of symbolic links (ELOOP).", L""},
      {"JSON key missing", [] { return std::make_shared<Common::ExJsonPairNotFound>("filespaces"); },
       L"Json value not found : ExJsonPairNotFound: key = filespaces", L""},

      // Classes without a rule: the class and its what() text.
      {"plain runtime error", [] { return std::make_shared<std::runtime_error>("Eof"); },
       cannot + L" (std::runtime_error, what = 'Eof')", L""},
      {"invalidated pipe", [] { return std::make_shared<Common::ExInvalid>(); },
       cannot + L" (Common::ExInvalid, what = '')", L""},
      {"log failure", [] { return std::make_shared<Common::ExLogError>(1); },
       cannot + L" (Common::ExLogError, what = 'ExLogError')", L""},
      {"unknown class with an inner failure", [] { return std::make_shared<ExWrapper>(Make<Common::ExAbort>()); },
       cannot + L"\nOperation aborted ((anonymous namespace)::ExWrapper, what = 'wrapper')", L""},
      {"unknown class whose inner failure has no rule",
       [] { return std::make_shared<ExWrapper>(Make<HVXClient::ExShouldChangePassword>()); },
       cannot + L" ((anonymous namespace)::ExWrapper, what = 'wrapper')", L""},
  };
}

// Runs the whole table twice, once for each edition, so a row without a server text also proves
// that the edition makes no difference to it.
TEST_F(ExceptionTextTest, EveryRuleInBothEditions) {
  for (bool server : {false, true}) {
    // Lives for one pass of the outer loop, so the edition is chosen before any failure is built
    // or formatted and is given up before the next pass sets its own.
    ScopedQuillonEditionForTest edition(server);
    for (const Case& c : Cases()) {
      // Keeps the failure alive until the comparison is done; the formatter only gets a reference
      // to it.
      const std::shared_ptr<const std::exception> failure = c.failure();
      // The server text is used only if the row has one. "curl 6" has one, without the proxy hint;
      // "curl 28" leaves it empty and is held to its desktop text in both passes.
      const std::wstring& expected = server && !c.server.empty() ? c.server : c.desktop;
      // Both sides are turned into UTF-8 so that a mismatch prints as readable text. EXPECT lets
      // the loop go on, so one run reports all the rows that differ.
      EXPECT_EQ(Common::ToUtf8(ExceptionToUserText(*failure)), Common::ToUtf8(expected))
          << c.name << (server ? " (server edition)" : " (desktop edition)");
    }
  }
}

// The specific text must stay empty where ExceptionToUserText would fall back to its general
// sentence, since InnerText relies on that to leave out an inner failure it cannot explain.
TEST_F(ExceptionTextTest, SpecificTextIsEmptyForClassesWithoutARule) {
  EXPECT_EQ(ExceptionToSpecificText(std::runtime_error("x")), L"");
  // This class does have a rule, but reason 9 matches none of its branches and there is no inner
  // failure. The rule gives an empty text, and the system layer, which is asked next, has nothing
  // either.
  EXPECT_EQ(ExceptionToSpecificText(ExClient(9)), L"");
  // Code 0 has a text in LogErrorToText, but that function is a separate entry and not one of the
  // rules, so the general lookup does not know the class.
  EXPECT_EQ(ExceptionToSpecificText(Common::ExLogError(0)), L"");
  // The counterpart: a class that only the system layer knows gets its text here, which shows that
  // the lookup goes on past the web client's rules.
  EXPECT_EQ(ExceptionToSpecificText(Common::ExAbort()), L"Operation aborted");
}

TEST_F(ExceptionTextTest, HelpersOfTheShellLibrariesAndTheLogWindow) {
  // Codes 0 and 1 have texts of their own that name neither the class nor its what() text.
  EXPECT_EQ(LogErrorToText(Common::ExLogError(0)),
            L"Can't clear read-only log. Please contact our support about this problem.");
  EXPECT_EQ(LogErrorToText(Common::ExLogError(1)), L"Log file is locked by another application, can't clear it.");
  // Any other code goes to ExceptionToUserText, and as no rule knows the class, the general
  // sentence comes out.
  EXPECT_EQ(LogErrorToText(Common::ExLogError(2)),
            std::wstring(kCannot) + L" (Common::ExLogError, what = 'ExLogError')");
  // With both a message and an id, only the message is shown; the next check leaves the message
  // out and gets the id instead.
  EXPECT_EQ(APIFailureToText(ExAPIFailure(0, 200, "ID", "Text")), L"HVX service error: Text");
  EXPECT_EQ(APIFailureToText(ExAPIFailure(0, 200, "ID")), L"HVX service error: ID");
  EXPECT_EQ(ErrorResponseToText(ExErrorResponse(L"Said")), L"Said");
  // The error number appears twice, as a number in the brackets and in the system's words on the
  // line below.
  EXPECT_EQ(PipeErrorToText(ExPipe(4, 232)),
            std::wstring(kInternal) + L"\n[Pipe error, reason = 4, error = 232]\nThe pipe is being closed.");
  // Takes an ExFile through its system-error base: the path /a and the operation are not
  // mentioned, as only the error number counts here. Error 0 is answered before any system message
  // is looked up.
  EXPECT_EQ(SystemErrorToText(Common::ExFile(0, L"/a", 0)),
            std::wstring(kCannot) + L" (ExSystemError with ERROR_SUCCESS)");
}

// A missing address should spoil only the texts that need it, so a plain timeout can still be
// reported when the setting is absent.
TEST_F(ExceptionTextTest, TheServiceAddressIsReadOnlyForTextsThatNameIt) {
  // Removes what SetUp has just written; the next test gets the address back from its own SetUp.
  CRegistryAccessor::instance()->TryDeleteMachineValue(L"URL");
  // The text for code 28 has no "%s", so TextWithServiceUrl returns it before GetServiceUrl is
  // called.
  EXPECT_EQ(ExceptionToUserText(ExCurl(0, 28)), L"Operation timed out");
  // The text for code 7 has a place for the address, so the address is read and its failure leaves
  // the formatter as an exception; the user text of the curl failure is not produced.
  EXPECT_THROW(ExceptionToUserText(ExCurl(0, 7)), ExRegistryError);
  // A different address from kUrl, so the last check can pass only if the setting is read again
  // for each text and not remembered from earlier.
  CRegistryAccessor::instance()->WriteMachineString(L"URL", L"https://other.test/");
  // Reason 2 is the bad URL, which is answered before the curl table is reached; code 3 plays no
  // part in the text although the table has a row for it.
  EXPECT_EQ(ExceptionToUserText(ExCurl(2, 3)), L"Invalid URL (https://other.test/)");
}

}  // namespace
