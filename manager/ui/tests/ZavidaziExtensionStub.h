#pragma once
// The desktop extension's services as the window tests stand them in: every operation fails the running
// test, so that a window calling one it has no use for is caught; a test's double overrides the few its
// window needs.

#include <gtest/gtest.h>

#include "manager/core/ZavidaziExtension.h"

namespace ManagerUiTests {

class ZavidaziExtensionStub : public IHVXZavidaziExtension {
 public:
  using Answer = std::shared_ptr<CHVXRequestBase>;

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
  template <class T>
  static T Unused() {
    ADD_FAILURE() << "a window called an operation it has no use for";
    return T{};
  }
};

}  // namespace ManagerUiTests
