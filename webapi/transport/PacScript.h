#pragma once
// Runs a proxy auto-configuration (PAC) script: its FindProxyForURL(url, host) in a fresh duktape heap
// of its own that holds nothing but the script and the standard helper functions (isPlainHostName,
// dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress, dnsDomainLevels,
// shExpMatch, weekdayRange, dateRange, timeRange, and alert, which does nothing) beside the language's
// built-ins. No file, process or network access beyond the name lookups of the helpers.
//
// A script comes from the network, so a run is bounded: past the time limit the script is stopped (also
// inside an endless loop or a backtracking regular expression) and past the memory limit its allocations
// fail; name lookups of the helpers give up when the time is up. The engine runs on a thread of its own,
// so the caller never waits much past the limit: a single built-in call on a long text can outlast it, and
// the run is then left to stop by itself. While such overdue runs are still going, new runs are refused
// (as timed out) beyond a small number. The date helpers read the system clock (Platform::CurrentClock).
//
// Any thread; runs do not share anything.

#include <chrono>
#include <cstddef>
#include <string>

namespace HVXClient {

struct PacLimits {
  std::chrono::milliseconds time{5000};
  std::size_t memoryBytes = 32 * 1024 * 1024;
};

struct PacRun {
  enum Outcome {
    kAnswered,  // FindProxyForURL returned a text: `answer`
    kFailed,    // the script did not compile, threw, has no FindProxyForURL, or answered no text: `error`
    kTimedOut,  // the time limit passed first
  };
  Outcome outcome = kFailed;
  std::string answer;
  std::string error;
};

// `url` and `host` are what FindProxyForURL gets (UTF-8).
PacRun RunPacScript(const std::string& script, const std::string& url, const std::string& host,
                    const PacLimits& limits = PacLimits());

// Runs whose caller stopped waiting and that have not ended yet.
int OverduePacRuns();

}  // namespace HVXClient
