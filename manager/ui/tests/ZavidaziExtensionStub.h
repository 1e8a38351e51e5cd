/*
 * Gives the window tests two building blocks: a listing whose result comes from a function the
 * test writes, and a base class for extension doubles in which unexpected calls are caught. A
 * listing is used in the order Begin, End, GetResult. Begin starts the function on another thread,
 * the outcome is kept there as a result or a failure, End throws the failure, and GetResult copies
 * the result out. A double derives from the stub and can return such listings from the Create
 * methods it overrides.
 */
#pragma once
// The desktop extension's services as the window tests stand them in: every operation fails the running
// test, so that a window calling one it has no use for is caught; a test's double overrides the few its
// window needs.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/ThreadOperation.h"
#include "manager/core/ZavidaziExtension.h"

namespace ManagerUiTests {

// A listing that a test's double answers on a thread of its own: `answer` runs there once the listing is
// begun, and is told whether an abort was asked for. An abort ends nothing by itself: `answer` decides
// whether it ends the listing early (as a call of the service does) or not (as an answer already on its
// way). A failure of any class reaches End as `answer` threw it.
template <class Result>
class AnsweredListing final : public IHVXZavidaziExtension::Listing<Result> {
 public:
  using Answer = std::function<Result(const std::function<bool()>& aborted)>;

  // The function moves into the shared inner operation, which holds everything the thread touches;
  // this object just forwards to it.
  explicit AnsweredListing(Answer answer) : m_answering(std::make_shared<Answering>(std::move(answer))) {}

  // The operation that runs is the inner one, which the caller never sees, so the completion is
  // routed together with `this`, the listing the caller holds.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    return m_answering->Begin(Common::CompletionRouter::Create(completion, this));
  }
  void End() override { m_answering->End(); }
  // Reaches the answer through the `aborted` function that Run hands it, so an answer that wants
  // to react has to poll that function.
  void Abort() noexcept override { m_answering->Abort(); }
  std::uint32_t GetId() const override { return m_answering->GetId(); }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return m_answering->GetDescription(); }
  // A copy taken without a lock, so read it after End has returned. After a failed answer it is
  // still the value-initialised Result, because the assignment in Run never took place.
  Result GetResult() const override { return m_answering->result; }

 private:
  // Keeps the thread handling of Common::ThreadOperation apart from the Listing interface, which
  // the outer class implements.
  class Answering final : public Common::ThreadOperation {
   public:
    explicit Answering(Answer answer) : m_answer(std::move(answer)) {}
    // Join has to be called here and not be left to a base destructor: Run uses `result`,
    // `m_answer` and `m_otherFailure`, and these members are destroyed as soon as this body ends.
    ~Answering() override { Join(); }
    void End() override {
      // The base class goes first because m_otherFailure is written on the operation's thread and
      // must not be read before the operation has ended.
      ThreadOperation::End();
      if (m_otherFailure) {
        // Rethrowing the stored pointer keeps the dynamic type: a std::runtime_error thrown by the
        // answer arrives as std::runtime_error, not as a plain std::exception.
        std::rethrow_exception(m_otherFailure);
      }
    }
    std::wstring GetDescription() const override { return L"a test's listing"; }

    Result result{};

   protected:
    void Run() override {
      try {
        // `aborted` is a temporary that refers to this operation: the answer may call it as often
        // as it likes while it runs, but must not keep the reference afterwards.
        result = m_answer([this] { return IsAbortRequested(); });
      } catch (const Common::Exception&) {
        // This handler stands first so that a Common::Exception goes on to the base class and
        // never lands in the handler below.
        throw;
      } catch (const std::exception&) {
        // The failure is stored and Run returns normally, so nothing shows it until End looks at
        // the pointer.
        m_otherFailure = std::current_exception();
      }
    }

   private:
    const Answer m_answer;
    // Stays null unless the answer threw a std::exception that is not a Common::Exception; End
    // relies on that.
    std::exception_ptr m_otherFailure;
  };

  const std::shared_ptr<Answering> m_answering;
};

// The overrides of a derived double are in effect the list of what its window may call.
// DeletedEntriesExtension in the deleted files tests, for example, overrides
// CreateGetDeletedEntries and UndeleteEntry and inherits the failing versions of the rest.
class ZavidaziExtensionStub : public IHVXZavidaziExtension {
 public:
  using Answer = std::shared_ptr<CHVXRequestBase>;

  // A void operation has nothing to return, so it calls Unused with int and drops the value, just
  // to record the failure. The other void operations do the same.
  void Login(const std::wstring&, const std::wstring&, const std::wstring&, bool) override { Unused<int>(); }
  std::shared_ptr<IFolderChooserService::FilespacesListing> CreateGetFileSpaces(bool) override {
    return Unused<std::shared_ptr<IFolderChooserService::FilespacesListing>>();
  }
  std::shared_ptr<IFolderChooserService::FolderListing> CreateDir(const std::wstring&, const std::wstring&) override {
    return Unused<std::shared_ptr<IFolderChooserService::FolderListing>>();
  }
  HVXClient::Records::FilespaceList ListFileSpaces(bool) override {
    return Unused<HVXClient::Records::FilespaceList>();
  }
  HVXClient::Records::DirEntryList ListDir(const std::wstring&, const std::wstring&) override {
    return Unused<HVXClient::Records::DirEntryList>();
  }
  // Answer is this class's alias for a shared request pointer, not the callback type of
  // AnsweredListing; the caller gets null.
  Answer GetFileSpaces(bool) override { return Unused<Answer>(); }
  Answer GetOrganizations() override { return Unused<Answer>(); }
  Answer Dir(const CHVXReqDir&) override { return Unused<Answer>(); }
  Answer FastDir(const CHVXReqDir&) override { return Unused<Answer>(); }
  Answer CheckPathExistence(const std::wstring&, const std::wstring&, bool) override { return Unused<Answer>(); }
  HVXClient::Records::DirLastChange GetDirLastChange(const std::wstring&, const std::wstring&) override {
    return Unused<HVXClient::Records::DirLastChange>();
  }
  HVXClient::Records::FileVersionList GetFileVersions(const std::wstring&, const std::wstring&) override {
    return Unused<HVXClient::Records::FileVersionList>();
  }
  HVXClient::Records::FileMetadata GetFileMetaData(const std::wstring&, const std::wstring&,
                                                   const std::wstring&) override {
    return Unused<HVXClient::Records::FileMetadata>();
  }
  HVXClient::Records::DeletedEntryList GetDeletedEntries(const std::wstring&, const std::wstring&, int, bool) override {
    return Unused<HVXClient::Records::DeletedEntryList>();
  }
  std::shared_ptr<Listing<HVXClient::Records::FileVersionList>> CreateGetFileVersions(const std::wstring&,
                                                                                      const std::wstring&) override {
    return Unused<std::shared_ptr<Listing<HVXClient::Records::FileVersionList>>>();
  }
  // A double for a window that lists deleted entries overrides this with an
  // AnsweredListing<DeletedEntryList>; the version here hands back a null listing.
  std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>> CreateGetDeletedEntries(const std::wstring&,
                                                                                         const std::wstring&, int,
                                                                                         bool) override {
    return Unused<std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>>>();
  }
  int GetResourceACLLevel(const std::wstring&, int) override { return Unused<int>(); }
  bool CanCreateFilespace() override { return Unused<bool>(); }
  HVXClient::Records::CreatedEntryList MkDir(const std::wstring&, const std::wstring&) override {
    return Unused<HVXClient::Records::CreatedEntryList>();
  }
  HVXClient::Records::DelOutcomeList Del(const std::wstring&, const std::vector<std::wstring>&) override {
    return Unused<HVXClient::Records::DelOutcomeList>();
  }
  void Checkout(const std::wstring&, const std::wstring&) override { Unused<int>(); }
  void Checkin(const std::wstring&, const std::wstring&) override { Unused<int>(); }
  void CancelCheckout(const std::wstring&, const std::wstring&) override { Unused<int>(); }
  void Ren(const std::wstring&, const std::wstring&, const std::wstring&, bool, bool) override { Unused<int>(); }
  HVXClient::Records::DirEntryList UndeleteEntry(const std::wstring&, const std::wstring&, const std::wstring&,
                                                 bool) override {
    return Unused<HVXClient::Records::DirEntryList>();
  }
  void DeleteFileSpace(const std::wstring&) override { Unused<int>(); }
  Answer GetFile(const CHVXReqGetFile&) override { return Unused<Answer>(); }
  void GetFileStream(const CHVXReqGetFileStream&, CNamedPipeRW&) override { Unused<int>(); }
  std::shared_ptr<Common::Operation> CreateGetFile(const std::wstring&, const std::wstring&,
                                                   std::shared_ptr<Common::AsyncWrite>, const Common::DateTime&,
                                                   std::shared_ptr<HVXClient::IAPIMethodRetryPolicy>) override {
    return Unused<std::shared_ptr<Common::Operation>>();
  }
  std::shared_ptr<Common::Observer> GetObserver() override { return Unused<std::shared_ptr<Common::Observer>>(); }
  std::shared_ptr<Common::Operation> CreateUpload(std::vector<std::wstring>, const std::wstring&, const std::wstring&,
                                                  int, std::shared_ptr<HVXClient::Upload::OpenFiles>) override {
    return Unused<std::shared_ptr<Common::Operation>>();
  }
  std::shared_ptr<Common::Operation> CreateBatchCopyMove(
      int, const std::wstring&, const std::wstring&, std::vector<HVXClient::BatchCopyMoveEntryName>,
      const std::wstring&, const std::wstring&,
      std::shared_ptr<HVXClient::BatchCopyMove<wchar_t>::EventHandler>) override {
    return Unused<std::shared_ptr<Common::Operation>>();
  }
  // The pointer is null here, so a window that counts its running calls needs a double that
  // supplies a counter.
  std::atomic<int>* GetRunningCallCounter() override { return Unused<std::atomic<int>*>(); }
  std::wstring GetMirrorDir() override { return Unused<std::wstring>(); }
  std::wstring GetMirrorPath(const std::wstring&, const std::wstring&) override { return Unused<std::wstring>(); }
  std::wstring GetCreateMirrorPath(const std::wstring&, const std::wstring&, int) override {
    return Unused<std::wstring>();
  }
  std::wstring MirrorFile(const std::wstring&, const std::wstring&) override { return Unused<std::wstring>(); }
  void ShowFileProperties(const std::wstring&, const std::wstring&) override { Unused<int>(); }
  void CreateFilespace(const std::wstring&) override { Unused<int>(); }
  void ShowDeletedFiles(const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>&) override { Unused<int>(); }
  void ShowFileVersions(const CHVXReqShowFileVersions&) override { Unused<int>(); }

 private:
  // ADD_FAILURE marks the test as failed without throwing or leaving the function, so a value must
  // still be returned. T{} gives null for a pointer, false for bool, 0 for int and an empty
  // string, and T has to be default-constructible. The reported location is this function whatever
  // operation was called, so the call stack tells which one it was.
  template <class T>
  static T Unused() {
    ADD_FAILURE() << "a window called an operation it has no use for";
    return T{};
  }
};

}  // namespace ManagerUiTests
