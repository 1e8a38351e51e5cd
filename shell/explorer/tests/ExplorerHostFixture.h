#pragma once
// hvxexplorer registered in hives of the test's own and browsed through hvxshell, as a shell browses it,
// against the fake manager on the user's manager pipe (in a pipe folder of the test's own). The fake
// answers with the member's filespaces the test sets.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/host/tests/HostFixture.h"

namespace ExplorerTest {

using Filespace = HVXClient::Records::Filespace;

inline std::string ExplorerLibraryPath() { return std::filesystem::canonical(HVX_EXPLORER_LIBRARY).string(); }

// A filespace record of organization `orgId`.
inline Filespace MakeFilespace(std::wstring orgId, std::wstring orgTitle, std::wstring orgShortname, std::wstring id,
                               std::wstring shortname, bool isPublic = false) {
  Filespace record;
  record.orgId = std::move(orgId);
  record.orgDisplayName = std::move(orgTitle);
  record.orgShortname = std::move(orgShortname);
  record.fileSpaceId = std::move(id);
  record.shortname = shortname;
  record.title = shortname + L" title";
  record.description = shortname + L" description";
  record.ftppath = L"/ftp/" + shortname;
  record.ACLAnonymousAccess = isPublic;
  return record;
}

class ExplorerHostFixture : public HostTest::HostFixture {
 protected:
  ExplorerHostFixture() {
    const HostTest::ShellResult registered = Shell({"register", ExplorerLibraryPath()});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    const CHVXResIsLogged logged(true, L"member-1", m_currentId, L"A", L"Org A");
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(logged);
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(logged);
    m_manager.AnswerAlways<CHVXReqCanCreateFilespace>(CHVXResBool<PipeTag::CanCreateFilespace>(true));
    m_manager.AnswerAlways<CHVXReqLogEvent>(CHVXResLogEvent());
    m_manager.On<CHVXResBool<PipeTag::GetFileSpacesMethod>>([this](const CHVXRequestBase& request) {
      const bool showPublic = dynamic_cast<const CHVXResBool<PipeTag::GetFileSpacesMethod>&>(request).m_value;
      std::lock_guard lock(m_lock);
      HVXClient::Records::FilespaceList list{m_own};
      if (showPublic) {
        list.filespaces.insert(list.filespaces.end(), m_public.begin(), m_public.end());
      }
      return ShellTesting::FakeManager::Reply::Answer(
          std::make_shared<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>>(std::move(list)));
    });
    m_manager.Start();
  }

  // The member's own filespaces, and the public ones of others (listed only when public ones are asked).
  void SetFilespaces(std::vector<Filespace> own, std::vector<Filespace> others = {}) {
    std::lock_guard lock(m_lock);
    m_own = std::move(own);
    m_public = std::move(others);
  }

  // hvxshell browse with the commands as its input and the answers to its questions.
  HostTest::ShellResult Browse(const std::vector<std::string>& commands, const std::vector<std::string>& answers = {}) {
    const std::filesystem::path input = m_temp.path() / "commands.txt";
    const std::filesystem::path answerFile = m_temp.path() / "answers.txt";
    {
      std::ofstream file(input, std::ios::binary);
      for (const std::string& command : commands) {
        file << command << "\n";
      }
      std::ofstream answerStream(answerFile, std::ios::binary);
      for (const std::string& answer : answers) {
        answerStream << answer << "\n";
      }
    }
    return HostTest::RunShell({"browse", "--answers", answerFile.string()}, m_temp.path(), Environment(), false,
                              input.string());
  }

  // The requests of class `Request` the fake received.
  template <class Request>
  std::vector<std::shared_ptr<const Request>> Received() const {
    return m_manager.Received<Request>();
  }

  const std::wstring m_currentId = L"o-1";
  IpcTest::ScopedPipeRoot m_pipes;

 private:
  std::mutex m_lock;
  std::vector<Filespace> m_own;     // guarded by m_lock
  std::vector<Filespace> m_public;  // guarded by m_lock

 protected:
  ShellTesting::FakeManager m_manager{GetManagerPipeName()};
};

}  // namespace ExplorerTest
