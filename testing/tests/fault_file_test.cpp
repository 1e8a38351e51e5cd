// Faults from a JSON list, as the stand-alone server takes them with --faults FILE.

#include "common/Text.h"
#include "testing/FaultFile.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/HostileText.h"
#include "testing/tests/Fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that the
// child gets this process's environment.
extern char** environ;

namespace Testing::Tests {
namespace {

using TestSupport::ExpectThrows;

// Each case pairs a list with a part of the message expected for it. The last part,
// faults[1].method, shows that rules are counted from 0: the second rule has the number 7 as its
// method.
TEST(FaultFile, FaultyListsAreRefusedWholeNamingTheFault) {
  struct Case {
    const char* json;
    const char* messagePart;
  } cases[] = {
      {"[{", "not JSON"},
      {R"({"method": "getfile"})", "not a JSON array"},
      {R"([{"fault": "reset"}])", "faults[0].method is missing"},
      {R"([{"method": "getfile"}])", "faults[0].fault is missing"},
      {R"([{"method": "getfile", "fault": "explode"}])", "'explode' is not one of status, notAuthenticated200"},
      {R"([{"method": "getfile", "fault": "delay"}])", "fault 'delay' needs \"ms\""},
      {R"([{"method": "getfile", "fault": "closeMidBody"}])", "needs \"bytes\""},
      {R"([{"method": "getfile", "fault": "status", "status": 42}])", "faults[0].status is not an HTTP status"},
      {R"([{"method": "getfile", "fault": "reset", "count": 0}])", "faults[0].count is neither"},
      {R"([{"method": "getfile", "fault": "reset", "count": "often"}])", "faults[0].count is neither"},
      {R"([{"method": "getfile", "fault": "delay", "ms": -5}])", "faults[0].ms is negative"},
      {R"([{"method": "getfile", "fault": "reset", "times": 2}])", "faults[0].times is not a known member"},
      {R"([{"method": "getfile", "fault": "reset"}, {"method": 7, "fault": "reset"}])", "faults[1].method"},
  };
  for (const auto& c : cases) {
    FaultPlan plan;
    SCOPED_TRACE(c.json);
    ExpectThrows<std::invalid_argument>([&] { LoadFaults(plan, c.json); },
                                        [&](const std::invalid_argument& error) {
                                          EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                                              << c.json << ": " << error.what();
                                        });
    // In the last case the first rule is good and matches getfile, so an empty Take shows that
    // rules before the faulty one are dropped as well.
    RecordedRequest any;
    any.method = "getfile";
    EXPECT_FALSE(plan.Take(any)) << "a faulty list adds nothing: " << c.json;
  }
}

TEST(FaultFile, EveryKindByItsName) {
  const char* names[] = {"status",
                         "notAuthenticated200",
                         "delay",
                         "stall",
                         "closeAfterHeaders",
                         "closeMidBody",
                         "reset",
                         "resetDuringBody",
                         "ignoreRange",
                         "fastDirMalformedLine",
                         "fastDirWithoutEnd",
                         "zipMissingEntry",
                         "zipExtraEntry",
                         "slowSender",
                         "withoutLength",
                         "gzip"};
  std::string json = "[";
  // Each rule carries status, ms and bytes whatever its kind, so one text serves kinds that need
  // any of them. The size is 1 while json holds just the bracket, which keeps the comma away from
  // the first rule.
  for (const char* name : names)
    json += std::string(json.size() > 1 ? "," : "") + R"({"method": "m", "fault": ")" + name +
            R"(", "status": 503, "ms": 5, "bytes": 7})";
  json += "]";
  FaultPlan plan;
  ASSERT_EQ(LoadFaults(plan, json), static_cast<int>(std::size(names)));
  RecordedRequest request;
  request.method = "m";
  // A rule is handed out either by TakeBeforeBody or by Take, so both are drained into kinds. The
  // rules give no count and so apply once; the loops end when the plan has none left, with 16
  // kinds gathered.
  std::vector<Fault::Kind> kinds;
  while (auto fault = plan.TakeBeforeBody(request)) kinds.push_back(fault->kind);
  while (auto fault = plan.Take(request)) {
    kinds.push_back(fault->kind);
    EXPECT_EQ(fault->duration, std::chrono::milliseconds(5));
    EXPECT_EQ(fault->bytes, 7u);
    if (fault->kind == Fault::Kind::Status) {
      EXPECT_EQ(fault->status, 503);
    }
  }
  EXPECT_EQ(kinds.size(), std::size(names)) << "each rule met once";
}

TEST(FaultFile, RulesMatchTheMethodAnyMethodAndThePathParameter) {
  SeededStandIn standIn;
  auto& [service, client, ticket] = standIn;
  service.Model().SeedFile(kProjects, "/f.txt", "f");
  service.Model().SeedFile(kProjects, "/g.txt", "g");
  // The first rule fits two getfeatures calls, so the third gets 200. The second takes any method
  // but one path, so it leaves f.txt alone and meets both getfile and getfileversions for /g.txt,
  // without being used up.
  LoadFaults(service.Faults(), R"([
    {"method": "getfeatures", "fault": "status", "status": 503, "count": 2},
    {"method": "*", "path": "/g.txt", "fault": "status", "status": 500, "body": "<html>oops</html>", "count": "always"}
  ])");
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 503);
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 503);
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 200);
  auto get = [&](const char* path) {
    return client.Request(
        "GET",
        std::string("getfile?filespaceid=") + kProjects + "&path=%2F" + path + "&clienttype=hvxe&clientversion=1.0",
        ticket);
  };
  EXPECT_EQ(get("f.txt").body, "f");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("g.txt").body, "<html>oops</html>");
  EXPECT_EQ(client.Call("getfileversions", {{"filespaceid", kProjects}, {"path", "/g.txt"}}, ticket).status, 500);
}

// hvx_web_standin as a person runs it, with a fault list.
class StandInProgram {
 public:
  // Starts the program with its standard output on a pipe, which Line reads. A failed spawn does
  // not throw: pid_ becomes -1 and Started reports it.
  explicit StandInProgram(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec, so the child keeps just the copy that the dup2 action puts on its
    // standard output, which does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), HVX_WEB_STANDIN_PATH);
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // program path was put in first as argv[0], and the list ends with a null pointer as
    // posix_spawn requires.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's own write end closed, reads meet the end of the pipe once the child has
    // exited; otherwise Line would wait for ever.
    output_ = ::fdopen(fds[0], "r");
    // The pid is unspecified after a failed spawn, so it is set to a value that Stop and the
    // destructor skip.
    if (error != 0) pid_ = -1;
  }
  bool Started() const { return pid_ > 0; }
  // Kills a program that Stop has not ended, for instance after a failed ASSERT, and waits so that
  // no zombie stays behind.
  ~StandInProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
  }
  // The next line it printed, without its line feed; empty at the end.
  std::string Line() {
    char line[4096];
    if (!output_ || !std::fgets(line, sizeof line, output_)) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Stops it as a person would (SIGTERM); its exit status.
  int Stop() {
    // The result is a raw wait status, to be read with WIFEXITED and WEXITSTATUS; -1 means nothing
    // was running.
    int status = -1;
    if (pid_ <= 0) return status;  // never kill(-1, ...): that would reach every process
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
    // Once waited for, the pid may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

TEST(FaultFile, TheStandAloneServerMeetsRequestsWithTheFaultsOfItsFile) {
  WebStandIn scratch;  // for its scratch folder, removed at the end
  std::string faults = scratch.ScratchFolder() + "/faults.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program reads it.
  std::ofstream(faults) << R"([{"method": "getfeatures", "fault": "status", "status": 503, "count": 2},
                               {"method": "getfile", "fault": "withoutLength", "count": "always"}])";
  // Declared after scratch and so destroyed before it: the program is gone when its folder is
  // removed.
  StandInProgram program({"--http", "--faults", faults});
  ASSERT_TRUE(program.Started());
  std::string rootLine = program.Line();
  ASSERT_EQ(rootLine.rfind("root URL: http://127.0.0.1:", 0), 0u) << rootLine;
  std::string root = rootLine.substr(std::string("root URL: ").size());
  std::string line;
  // Skips other start-up lines. An empty result also ends the loop, so a program that exits early
  // fails the check below instead of looping for ever.
  while (!(line = program.Line()).empty() && line.rfind("faults:", 0) != 0) {
  }
  EXPECT_EQ(line, "faults:   2 from " + faults);

  TestClient client(root, "");
  std::string ticket = LogIn(client, "alice", "acme", "alice-pw");  // the example seed
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 503);
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 503);
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 200);
  Response file = client.Request(
      "GET",
      "getfile?filespaceid=11111111-1111-1111-1111-111111111111&path=%2Fdocs%2Freadme.txt&clienttype=hvxe&"
      "clientversion=1.0",
      ticket);
  EXPECT_EQ(file.body, "Hello from the stand-in.\n");
  curl_off_t length = 0;
  curl_easy_getinfo(client.Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  EXPECT_EQ(length, -1);

  int status = program.Stop();
  // Death by SIGTERM itself would make WIFEXITED false, so this holds only if the program handles
  // the signal and exits with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What a client sends may hold any bytes: with --log each request is one line, and nothing of it acts on
// the terminal the log is watched on.
TEST(FaultFile, TheStandAloneServersRequestLinesActOnNoTerminal) {
  StandInProgram program({"--http", "--log"});
  ASSERT_TRUE(program.Started());
  std::string rootLine = program.Line();
  ASSERT_EQ(rootLine.rfind("root URL: http://127.0.0.1:", 0), 0u) << rootLine;
  const std::string root = rootLine.substr(std::string("root URL: ").size());
  TestClient client(root, "");
  std::string ticket = LogIn(client, "alice", "acme", "alice-pw");  // the example seed
  for (const TestSupport::HostileText& hostile : TestSupport::HostileTexts()) {
    client.Request("GET",
                   "getfile?filespaceid=11111111-1111-1111-1111-111111111111&path=%2Fdocs%2F" +
                       Common::UrlEncode(hostile.text) + "&clienttype=hvxe&clientversion=1.0",
                   ticket);
  }
  // The log also has a line for the login, so lines without getfile are skipped. The requests went
  // out one after the other, so line i belongs to hostile text i.
  std::vector<std::string> requests;
  while (requests.size() < TestSupport::HostileTexts().size()) {
    const std::string line = program.Line();
    ASSERT_FALSE(line.empty()) << "the log ended";
    if (line.find("  getfile ") != std::string::npos) requests.push_back(line);
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const TestSupport::HostileText& hostile = TestSupport::HostileTexts()[i];
    SCOPED_TRACE(hostile.what);
    EXPECT_EQ(TestSupport::ActiveByte(requests[i], ""), std::nullopt);
    EXPECT_NE(requests[i].find("  getfile /docs/" + hostile.shown.substr(0, 3)), std::string::npos) << requests[i];
    EXPECT_NE(requests[i].find(" -> "), std::string::npos) << requests[i];
  }
  // The ESC and BEL bytes appear as the characters \x1b and \x07, so the title sequence is plain
  // text in the log.
  EXPECT_NE(requests[0].find("getfile /docs/t\\x1b]0;owned\\x07t -> "), std::string::npos) << requests[0];
  program.Stop();
}

TEST(FaultFile, TheStandAloneServerRefusesAFaultyListAtTheStart) {
  WebStandIn scratch;
  std::string faults = scratch.ScratchFolder() + "/faults.json";
  std::ofstream(faults) << R"([{"method": "getfile", "fault": "explode"}])";
  StandInProgram program({"--http", "--faults", faults});
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.Line(), "") << "it prints no root URL";
  // An exited child keeps its exit status until it is waited for, so Stop can still collect the 1.
  int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
}  // namespace Testing::Tests
