// Compile-only: the foundation's calls in the forms the engines, the manager and the shell libraries write
// them. Nothing here runs; the file failing to compile is the failure. The behaviour behind each call is
// tested beside its own code.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/CallQueue.h"
#include "common/DisplayText.h"
#include "common/Exception.h"
#include "common/FileUtils.h"
#include "common/JsonArchive.h"
#include "common/LogIssuer.h"
#include "common/Observer.h"
#include "common/Text.h"

namespace LaterCallForms {

// A log issuer written with the engines' names, and one written with the foundation's.
class MirrorIssuer : public Common::LogIssuer {
 public:
  std::wstring GetLogIssuerName() const override { return L"Mirror"; }
  std::wstring GetLogIssuerInstance() const override { return L"instance"; }
};

class PipeServerIssuer : public Common::LogIssuer {
 public:
  std::wstring GetName() const override { return L"PipeServer"; }
  std::wstring GetInformation() const override { return std::wstring(); }
};

// A receiver of completions whose step takes the failure as a mutable pointer, and one that takes it const.
struct Engine {
  void OnDone(Common::Exception* failure) {}
  void OnChecked(const Common::Exception* failure) {}
  void StopStep(int reason) {}
};

void CallForms(Common::CallQueue* queue, std::shared_ptr<Engine> engine, const std::wstring& path,
               Common::OutArchive& out, Common::InArchive& in) {
  std::wstring text = MirrorIssuer().GetLogIssuerName() + PipeServerIssuer().GetLogIssuerInstance();

  Common::CompletionToCallQueue<Engine> completion(queue, engine, &Engine::OnDone);
  Common::CompletionToCallQueue<Engine> checked(queue, engine, &Engine::OnChecked);
  Common::ObservedCompletionToCallQueue<Engine> observed(queue, engine, &Engine::OnDone);
  std::shared_ptr<Common::Completion> made = Common::MakeCompletionToCallQueue(queue, engine, &Engine::OnDone);

  std::map<std::wstring, std::wstring> parameters;
  text = BuildQueryUrl(L"https://service/", L"createfilespace.php", parameters);
  text = ShortenMiddle(text, 55);
  std::int64_t kilobytes = 4096;
  const wchar_t* unit = SelectSizeUnit(kilobytes);
  long long rate = 4096;
  unit = SelectSizeUnit(rate);

  const Common::FileStatus status(path);
  const bool known = status.exists && status.determined && (status.attributes & 0x10) != 0;

  const ExInternalError unexpected(6, "CHVXClientManager::Dir", "");
  const ExInternalError unexpectedWide(6, L"Dir", L"");
  Common::FileUtils::RemoveTree(path);

  const std::int64_t size64 = 1;
  const std::size_t count = 2;
  const unsigned id = 3;
  const long long big = 4;
  text = Common::ToWString(size64) + Common::ToWString(count) + Common::ToWString(id) + Common::ToWString(big);
  std::string narrow =
      Common::ToString(size64) + Common::ToString(count) + Common::ToString(id) + Common::ToString(big);
  out.Value(size64);
  out.Value(count);
  out.Value(id);
  out.Value(big);
  std::int64_t readSize = 0;
  std::size_t readCount = 0;
  unsigned readId = 0;
  long long readBig = 0;
  in.Value(readSize);
  in.Value(readCount);
  in.Value(readId);
  in.Value(readBig);

  std::shared_ptr<Common::Call> stop = std::make_shared<Common::MethodCall<Engine>>(engine, &Engine::StopStep, 0);
  queue->Post(stop);
  (void)unit;
  (void)known;
  (void)narrow;
}

}  // namespace LaterCallForms
