// Proxy scripts in their sandbox: the standard helpers, the answer, and scripts that fail, loop or grow.

#include "webapi/transport/PacScript.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/FileTime.h"

namespace HVXClient {
namespace {

using std::chrono::milliseconds;

// What `expression` gives inside FindProxyForURL, as text.
std::string Evaluate(const std::string& expression) {
  // The String() wrapper is needed because a script must answer with text; a bare number counts as
  // a failure in FailuresAreReported. So a true from isPlainHostName comes back as "true" and a
  // null from dnsResolve as "null".
  const PacRun run = RunPacScript("function FindProxyForURL(url, host) { return String(" + expression + "); }",
                                  "http://www.example.com/", "www.example.com");
  // A failed run is recorded here and the answer returned anyway, since the fatal ASSERT macros
  // cannot be used in a function that returns a value.
  EXPECT_EQ(run.outcome, PacRun::kAnswered) << expression << ": " << run.error;
  return run.answer;
}

TEST(PacScript, FindProxyForUrlGetsTheUrlAndHost) {
  const PacRun run = RunPacScript("function FindProxyForURL(url, host) { return 'PROXY ' + host + ' ' + url; }",
                                  "http://www.example.com/a?b", "www.example.com");
  ASSERT_EQ(run.outcome, PacRun::kAnswered) << run.error;
  EXPECT_EQ(run.answer, "PROXY www.example.com http://www.example.com/a?b");
}

// The leading dot matters to dnsDomainIs: wwwexample.com ends in example.com but not in
// .example.com. dnsDomainLevels counts dots, three in a.b.example.com. In shExpMatch * and ? are
// wildcards, while the dot, plus and parentheses stand for themselves and the case of letters
// counts.
TEST(PacScript, HostNameHelpers) {
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"isPlainHostName('www')", "true"},
      {"isPlainHostName('www.example.com')", "false"},
      {"dnsDomainIs('www.example.com', '.example.com')", "true"},
      {"dnsDomainIs('www', '.example.com')", "false"},
      {"dnsDomainIs('wwwexample.com', '.example.com')", "false"},
      {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"localHostOrDomainIs('home', 'www.example.com')", "false"},
      {"dnsDomainLevels('www')", "0"},
      {"dnsDomainLevels('a.b.example.com')", "3"},
      {"shExpMatch('http://home.example.com/people/x', '*/people/*')", "true"},
      {"shExpMatch('abc', 'a?c')", "true"},
      {"shExpMatch('abbc', 'a?c')", "false"},
      {"shExpMatch('axc', 'a.c')", "false"},  // a dot is a dot
      {"shExpMatch('a.c', 'a.c')", "true"},
      {"shExpMatch('a+(b)', 'a+(b)')", "true"},
      {"shExpMatch('www.example.com', '*.EXAMPLE.com')", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluate(c.expression), c.result) << c.expression;
}

// isInNet compares under the mask: 200 masked with 128 in the last octet is 128, which matches
// 192.168.7.128. An octet that is no number or exceeds 255, such as x or 300, makes the answer
// false and not an error.
TEST(PacScript, AddressHelpers) {
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('192.168.7.200', '192.168.7.128', '255.255.255.128')", "true"},
      {"isInNet('255.255.255.255', '255.255.255.0', '255.255.255.0')", "true"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},  // names are resolved
      {"isInNet('', '127.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.x')", "false"},
      {"isInNet('10.1.2.300', '10.0.0.0', '255.0.0.0')", "false"},
      {"dnsResolve('127.0.0.1')", "127.0.0.1"},
      {"dnsResolve('localhost')", "127.0.0.1"},
      {"dnsResolve('')", "null"},
      {"isResolvable('localhost')", "true"},
      {"isResolvable('')", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluate(c.expression), c.result) << c.expression;
  in_addr address;
  // The machine's address is not known beforehand, so the test only asks that it parses as IPv4,
  // for which inet_pton gives 1.
  EXPECT_EQ(inet_pton(AF_INET, Evaluate("myIpAddress()").c_str(), &address), 1);
}

// Friday 2024-03-15 13:45:30 UTC.
class PacDateTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kFriday = 1710510330;
  Platform::ManualClock clock{0, Platform::kUnixEpochAsFileTimeTicks + kFriday* Platform::kFileTimeTicksPerSecond};
  // Must stay declared below clock: members are built in order of declaration and destroyed in
  // reverse, so the override begins after the clock exists and ends before it goes.
  Platform::ScopedClockOverrideForTest useClock{clock};
};

// The trailing 'GMT' keeps the results free of the machine's time zone. A range whose first day
// comes later in the week wraps around: FRI to MON holds Friday, SAT to MON does not. An unknown
// day name or no argument at all gives false.
TEST_F(PacDateTest, WeekdayRange) {
  const struct {
    const char* arguments;
    const char* result;
  } cases[] = {
      {"'FRI', 'GMT'", "true"},         {"'THU', 'GMT'", "false"},
      {"'MON', 'THU', 'GMT'", "false"}, {"'THU', 'SAT', 'GMT'", "true"},
      {"'FRI', 'MON', 'GMT'", "true"},  {"'SAT', 'MON', 'GMT'", "false"},
      {"'XYZ', 'GMT'", "false"},        {"", "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Evaluate("weekdayRange(" + std::string(c.arguments) + ")"), c.result) << c.arguments;
}

// A lone number is a day or a year by its size: 15 is a day, 2024 a year. Ends are inclusive, so a
// range up to 14 March 2024 misses the 15th and one up to 15 March holds it. Ranges of months
// alone can wrap past December; with years, April 2023 to February 2024 is simply over.
TEST_F(PacDateTest, DateRange) {
  const struct {
    const char* arguments;
    const char* result;
  } cases[] = {
      {"15, 'GMT'", "true"},
      {"16, 'GMT'", "false"},
      {"'MAR', 'GMT'", "true"},
      {"'APR', 'GMT'", "false"},
      {"2024, 'GMT'", "true"},
      {"2023, 'GMT'", "false"},
      {"1, 15, 'GMT'", "true"},
      {"16, 31, 'GMT'", "false"},
      {"'JAN', 'FEB', 'GMT'", "false"},
      {"'NOV', 'MAR', 'GMT'", "true"},  // across the turn of the year
      {"2023, 2025, 'GMT'", "true"},
      {"1, 'MAR', 31, 'MAR', 'GMT'", "true"},
      {"16, 'MAR', 20, 'APR', 'GMT'", "false"},
      {"15, 'DEC', 15, 'MAR', 'GMT'", "true"},
      {"'MAR', 2024, 'APR', 2024, 'GMT'", "true"},
      {"'APR', 2023, 'FEB', 2024, 'GMT'", "false"},
      {"1, 'JAN', 2024, 14, 'MAR', 2024, 'GMT'", "false"},
      {"1, 'JAN', 2024, 15, 'MAR', 2024, 'GMT'", "true"},
      {"1, 'JAN', 2024, 'MAR', 'GMT'", "false"},  // the halves name different things
      {"'SMARCH', 'GMT'", "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Evaluate("dateRange(" + std::string(c.arguments) + ")"), c.result) << c.arguments;
}

// How the end counts depends on the form. With hours alone it is exclusive, so 12 to 13 stops at
// 13:00:00. With minutes the whole end minute belongs to the range, so 8:30 to 13:45 still holds
// 13:45:30. With seconds, a range that starts and ends at 13:45:30 matches.
TEST_F(PacDateTest, TimeRange) {
  const struct {
    const char* arguments;
    const char* result;
  } cases[] = {
      {"13, 'GMT'", "true"},
      {"12, 'GMT'", "false"},
      {"12, 13, 'GMT'", "false"},  // up to the start of the second hour
      {"13, 14, 'GMT'", "true"},
      {"9, 17, 'GMT'", "true"},
      {"22, 6, 'GMT'", "false"},
      {"20, 14, 'GMT'", "true"},  // across midnight
      {"13, 45, 13, 45, 'GMT'", "true"},
      {"13, 46, 14, 0, 'GMT'", "false"},
      {"8, 30, 13, 45, 'GMT'", "true"},
      {"13, 45, 30, 13, 45, 30, 'GMT'", "true"},
      {"13, 45, 31, 14, 0, 0, 'GMT'", "false"},
      {"'13', 'GMT'", "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Evaluate("timeRange(" + std::string(c.arguments) + ")"), c.result) << c.arguments;
}

// The cases fail at different stages: compiling, running the top level, finding the function,
// calling it, and checking that its result is text. Only a fragment of each message is matched, so
// the wording around it may change.
TEST(PacScript, FailuresAreReported) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"function FindProxyForURL(url, host) { return 'DIRECT' ", "SyntaxError"},
      {"function FindProxyForURL(url, host) { throw new Error('refused'); }", "refused"},
      {"function FindProxyForURL(url, host) { return undefinedHelper(host); }", "ReferenceError"},
      {"var x = 1;", "FindProxyForURL"},
      {"function FindProxyForURL(url, host) { return 42; }", "no text"},
      {"throw 'at the top';", "at the top"},
  };
  for (const auto& c : cases) {
    const PacRun run = RunPacScript(c.script, "http://a.example/", "a.example");
    EXPECT_EQ(run.outcome, PacRun::kFailed) << c.script;
    EXPECT_NE(run.error.find(c.error), std::string::npos) << c.script << ": " << run.error;
  }
}

// An endless loop is stopped at the time limit, also one that catches what stops it, and so is a regular
// expression that backtracks for a minute (it has a step limit of its own, far beyond the time limit).
TEST(PacScript, AnEndlessLoopEndsAtTheTimeLimit) {
  PacLimits limits;
  limits.time = milliseconds(200);
  for (const char* script : {
           "function FindProxyForURL(url, host) { for (;;) {} }",
           "function FindProxyForURL(url, host) { for (;;) { try { while (true) {} } catch (e) {} } }",
           "while (true) {}",
           "function FindProxyForURL(url, host) { return /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab'); }",
           "function FindProxyForURL(url, host) {"
           "  for (;;) try { /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab'); } catch (e) {} }",
       }) {
    const auto start = std::chrono::steady_clock::now();
    const PacRun run = RunPacScript(script, "http://a.example/", "a.example", limits);
    EXPECT_EQ(run.outcome, PacRun::kTimedOut) << script << ": " << run.error;
    EXPECT_GE(std::chrono::steady_clock::now() - start, limits.time);
    // A generous bound for slow machines that still lies well under the minute the regular
    // expression would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << script;
  }
  EXPECT_EQ(OverduePacRuns(), 0);
}

// The engine looks at the clock only between instructions: a loop of long searches would hold the caller
// for many seconds after the limit. The caller leaves at the limit; the run stops later on its own.
TEST(PacScript, ALongBuiltInCallDoesNotHoldTheCaller) {
  PacLimits limits;
  limits.time = milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  // The text is 2^20 - 1 copies of ab, 2,097,150 characters without a c, so each indexOf has to
  // search all of it.
  const PacRun run = RunPacScript(
      "function FindProxyForURL(url, host) { var text = new Array(1 << 20).join('ab'); for (;;) text.indexOf('c'); }",
      "http://a.example/", "a.example", limits);
  EXPECT_EQ(run.outcome, PacRun::kTimedOut) << run.error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The left run ends by itself (the test waits so that no engine outlives it).
  for (int i = 0; i < 6000 && OverduePacRuns() > 0; ++i) std::this_thread::sleep_for(milliseconds(50));
  // The wait gives up after 6000 sleeps of 50 ms, about five minutes, and this check then fails if
  // a run is still going.
  EXPECT_EQ(OverduePacRuns(), 0);
}

TEST(PacScript, AScriptThatGrowsWithoutEndFailsAtTheMemoryLimit) {
  PacLimits limits;
  // Long enough for the memory limit to be reached first; with a short time the run could end as
  // kTimedOut instead.
  limits.time = std::chrono::minutes(5);
  limits.memoryBytes = 4 * 1024 * 1024;
  const PacRun run =
      RunPacScript("function FindProxyForURL(url, host) { var all = []; for (;;) all.push({n: all.length}); }",
                   "http://a.example/", "a.example", limits);
  EXPECT_EQ(run.outcome, PacRun::kFailed) << run.error;
  EXPECT_NE(run.error.find("alloc failed"), std::string::npos) << run.error;
}

TEST(PacScript, TheSandboxHoldsOnlyTheHelpers) {
  // typeof gives "undefined" for a name that does not exist instead of throwing, so five joined
  // copies mean that none of these names is visible to the script.
  EXPECT_EQ(Evaluate("typeof require + typeof print + typeof __pacResolve + typeof __pacNow + typeof Duktape"),
            "undefinedundefinedundefinedundefinedundefined");
  EXPECT_EQ(Evaluate("typeof alert"), "function");
  // Runs share nothing.
  EXPECT_EQ(RunPacScript("var seen = 'first'; function FindProxyForURL() { return seen; }", "", "").answer, "first");
  EXPECT_EQ(RunPacScript("function FindProxyForURL() { return typeof seen; }", "", "").answer, "undefined");
}

}  // namespace
}  // namespace HVXClient
