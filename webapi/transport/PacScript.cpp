#include "webapi/transport/PacScript.h"

#include <duktape.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/AddressText.h"
#include "platform/Clock.h"
#include "platform/FileTime.h"
#include "platform/HostLookup.h"
#include "platform/ThreadName.h"

namespace HVXClient {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The standard helpers. The natives they need come in as globals that the helpers take and remove, so the
// script sees only the standard names. The engine's own object (its garbage collector, finalizers and
// call stack) is removed too; what remains is the language's built-ins, none of which reaches a file, a
// process or the network.
constexpr const char* kHelpers = R"JS(
(function (global) {
  var resolve = global.__pacResolve, now = global.__pacNow;
  delete global.__pacResolve;
  delete global.__pacNow;
  delete global.Duktape;
  var days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
  var months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

  function ipNumber(text) {
    var parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
    if (!parts) return null;
    var value = 0;
    for (var i = 1; i <= 4; i++) {
      var part = Number(parts[i]);
      if (part > 255) return null;
      value = value * 256 + part;
    }
    return value;
  }
  // Inclusive; a range whose end comes before its start wraps around (FRI to MON, NOV to FEB, 22 to 6).
  function within(value, first, last) {
    return first <= last ? first <= value && value <= last : value >= first || value <= last;
  }
  // The arguments without a trailing "GMT", and the parts of the current time in that zone or the local one.
  function clock(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT';
    if (gmt) list.pop();
    var date = new Date(now());
    return {
      list: list,
      weekday: gmt ? date.getUTCDay() : date.getDay(),
      day: gmt ? date.getUTCDate() : date.getDate(),
      month: gmt ? date.getUTCMonth() : date.getMonth(),
      year: gmt ? date.getUTCFullYear() : date.getFullYear(),
      seconds: gmt ? date.getUTCHours() * 3600 + date.getUTCMinutes() * 60 + date.getUTCSeconds()
                   : date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds()
    };
  }
  function wholeNumbers(list) {
    for (var i = 0; i < list.length; i++)
      if (typeof list[i] !== 'number' || list[i] % 1 !== 0 || list[i] < 0) return false;
    return true;
  }

  global.isPlainHostName = function (host) { return String(host).indexOf('.') < 0; };
  global.dnsDomainIs = function (host, domain) {
    host = String(host);
    domain = String(domain);
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
  };
  global.localHostOrDomainIs = function (host, hostdom) {
    host = String(host);
    hostdom = String(hostdom);
    return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
  };
  global.dnsDomainLevels = function (host) { return String(host).split('.').length - 1; };
  global.dnsResolve = function (host) { return resolve(String(host)); };
  global.isResolvable = function (host) { return resolve(String(host)) !== null; };
  global.isInNet = function (host, pattern, mask) {
    var address = ipNumber(host);
    if (address === null) {
      var resolved = resolve(String(host));
      if (resolved === null) return false;
      address = ipNumber(resolved);
    }
    var net = ipNumber(pattern), bits = ipNumber(mask);
    if (address === null || net === null || bits === null) return false;
    return ((address & bits) >>> 0) === ((net & bits) >>> 0);
  };
  global.shExpMatch = function (text, pattern) {
    pattern = String(pattern);
    var source = '';
    for (var i = 0; i < pattern.length; i++) {
      var c = pattern.charAt(i);
      if (c === '*') source += '.*';
      else if (c === '?') source += '.';
      else if ('\\^$.|+()[]{}'.indexOf(c) >= 0) source += '\\' + c;
      else source += c;
    }
    return new RegExp('^' + source + '$').test(String(text));
  };
  global.weekdayRange = function () {
    var c = clock(arguments);
    if (c.list.length < 1 || c.list.length > 2) return false;
    var first = days.indexOf(String(c.list[0]).toUpperCase());
    var last = c.list.length === 2 ? days.indexOf(String(c.list[1]).toUpperCase()) : first;
    return first >= 0 && last >= 0 && within(c.weekday, first, last);
  };
  // dateRange(day), (month), (year), two of a kind, or two dates of day and month, month and year, or day,
  // month and year; a trailing "GMT" each time.
  global.dateRange = function () {
    var c = clock(arguments), n = c.list.length;
    if (n !== 1 && n !== 2 && n !== 4 && n !== 6) return false;
    var kinds = [], values = [];
    for (var i = 0; i < n; i++) {
      var value = c.list[i];
      var month = typeof value === 'string' ? months.indexOf(value.toUpperCase()) : -1;
      if (month >= 0) {
        kinds.push('month');
        values.push(month);
      } else if (typeof value === 'number' && value % 1 === 0 && value >= 1) {
        kinds.push(value <= 31 ? 'day' : 'year');
        values.push(value);
      } else {
        return false;
      }
    }
    var weight = { year: 10000, month: 100, day: 1 }, seen = {};
    var half = n === 1 ? 1 : n / 2, from = 0, to = 0, current = 0;
    for (i = 0; i < half; i++) {
      var kind = kinds[i], other = n === 1 ? i : i + half;
      if (kinds[other] !== kind || seen[kind]) return false;
      seen[kind] = true;
      from += values[i] * weight[kind];
      to += values[other] * weight[kind];
      current += c[kind] * weight[kind];
    }
    return seen.year ? from <= current && current <= to : within(current, from, to);
  };
  // timeRange(hour), (hour1, hour2) up to the start of hour2, (h1, m1, h2, m2) to the end of minute m2,
  // (h1, m1, s1, h2, m2, s2); a trailing "GMT" each time.
  global.timeRange = function () {
    var c = clock(arguments), v = c.list, n = v.length;
    if (!wholeNumbers(v)) return false;
    var hour = Math.floor(c.seconds / 3600);
    if (n === 1) return hour === v[0];
    if (n === 2) return v[0] === v[1] ? hour === v[0] : within(hour, v[0], (v[1] + 23) % 24);
    if (n === 4) return within(c.seconds, v[0] * 3600 + v[1] * 60, v[2] * 3600 + v[3] * 60 + 59);
    if (n === 6) return within(c.seconds, v[0] * 3600 + v[1] * 60 + v[2], v[3] * 3600 + v[4] * 60 + v[5]);
    return false;
  };
  global.alert = function () {};
})(this);
)JS";

// What one run owns: its limits, its memory count, the name lookups made so far, the script and its
// arguments. Shared by the caller and the run's thread: the caller may leave before the run has ended.
struct Run {
  SteadyClock::time_point deadline;
  std::size_t memoryLimit = 0;
  std::size_t memoryUsed = 0;                                 // the run's thread only
  std::atomic<bool> timedOut{false};                          // set by either side; once set, stays
  std::map<std::string, std::optional<std::string>> lookups;  // the run's thread only
  std::string script;
  std::string url;
  std::string host;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;     // guarded by mutex
  bool overdue = false;  // guarded by mutex: the caller left without the outcome
  PacRun outcome;        // guarded by mutex, set once with done
};

// Runs whose caller gave up waiting and that are still being stopped inside the engine.
std::atomic<int> g_overdueRuns{0};
constexpr int kMaxOverdueRuns = 2;
// How long the caller waits past the limit for the engine to stop the script itself.
constexpr std::chrono::milliseconds kStopGrace{250};

Run& RunOf(duk_context* context) {
  duk_memory_functions functions;
  duk_get_memory_functions(context, &functions);
  return *static_cast<Run*>(functions.udata);
}

// --- Memory, counted against the run's limit. Each block carries its size in front.

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

std::size_t& BlockSize(void* pointer) {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(pointer) - kBlockHeader);
}

void* Allocate(void* udata, duk_size_t size) {
  Run& run = *static_cast<Run*>(udata);
  if (size > run.memoryLimit - run.memoryUsed) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  run.memoryUsed += size;
  *reinterpret_cast<std::size_t*>(block) = size;
  return block + kBlockHeader;
}

void Release(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  static_cast<Run*>(udata)->memoryUsed -= BlockSize(pointer);
  std::free(static_cast<unsigned char*>(pointer) - kBlockHeader);
}

void* Reallocate(void* udata, void* pointer, duk_size_t size) {
  if (pointer == nullptr) return Allocate(udata, size);
  if (size == 0) {
    Release(udata, pointer);
    return nullptr;
  }
  Run& run = *static_cast<Run*>(udata);
  const std::size_t old = BlockSize(pointer);
  if (size > old && size - old > run.memoryLimit - run.memoryUsed) return nullptr;
  auto* block = static_cast<unsigned char*>(
      std::realloc(static_cast<unsigned char*>(pointer) - kBlockHeader, size + kBlockHeader));
  if (block == nullptr) return nullptr;
  run.memoryUsed = run.memoryUsed - old + size;
  *reinterpret_cast<std::size_t*>(block) = size;
  return block + kBlockHeader;
}

void Fatal(void*, const char* message) {
  std::fprintf(stderr, "proxy script engine: fatal error: %s\n", message != nullptr ? message : "");
  std::abort();
}

// --- Helpers in C. duktape raises errors by longjmp, so no C++ object with a destructor may be alive
// across a duktape call that can raise; the C++ work happens in inner blocks that end before.

// The first IPv4 address of `host`, looked up on a thread of its own so the run can give up when its time
// is up (the lookup then ends on its own).
std::optional<std::string> LookUpWithin(const std::string& host, SteadyClock::time_point deadline) {
  if (Platform::ParseIPv4Literal(host)) return host;
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<Platform::IPv4Address> addresses;
  };
  auto pending = std::make_shared<Pending>();
  std::thread([pending, host] {
    Platform::SetCurrentThreadName("pac-lookup");
    std::vector<Platform::IPv4Address> addresses = Platform::LookupIPv4(host);
    std::lock_guard lock(pending->mutex);
    pending->addresses = std::move(addresses);
    pending->finished = true;
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) return std::nullopt;
  if (pending->addresses.empty()) return std::nullopt;
  return Platform::IPv4ToText(pending->addresses.front());
}

duk_ret_t NativeResolve(duk_context* context) {
  const char* host = duk_to_string(context, 0);
  char address[Platform::kIPv4TextSize] = {};
  {
    try {
      Run& run = RunOf(context);
      auto found = run.lookups.find(host);
      if (found == run.lookups.end()) {
        found = run.lookups
                    .emplace(host, SteadyClock::now() < run.deadline ? LookUpWithin(host, run.deadline) : std::nullopt)
                    .first;
      }
      if (found->second) std::snprintf(address, sizeof address, "%s", found->second->c_str());
    } catch (...) {
      address[0] = '\0';  // no thread, no memory: not resolved
    }
  }
  if (address[0] == '\0') {
    duk_push_null(context);
  } else {
    duk_push_string(context, address);
  }
  return 1;
}

duk_ret_t NativeMyIpAddress(duk_context* context) {
  char address[Platform::kIPv4TextSize] = "127.0.0.1";
  {
    try {
      std::snprintf(address, sizeof address, "%s", Platform::LocalIPv4Address().c_str());
    } catch (...) {
    }
  }
  duk_push_string(context, address);
  return 1;
}

duk_ret_t NativeNow(duk_context* context) {
  // Milliseconds since 1970, as a script's Date counts.
  const double ticks = static_cast<double>(Platform::CurrentClock().SystemTimeTicks()) -
                       static_cast<double>(Platform::kUnixEpochAsFileTimeTicks);
  duk_push_number(context, std::floor(ticks / 10000.0));
  return 1;
}

// Inside a protected call: the helpers, the script, then FindProxyForURL; leaves its answer on the stack.
duk_ret_t RunSteps(duk_context* context, void* udata) {
  const Run& run = *static_cast<const Run*>(udata);
  duk_push_c_function(context, NativeResolve, 1);
  duk_put_global_string(context, "__pacResolve");
  duk_push_c_function(context, NativeNow, 0);
  duk_put_global_string(context, "__pacNow");
  duk_push_c_function(context, NativeMyIpAddress, 0);
  duk_put_global_string(context, "myIpAddress");
  duk_eval_string_noresult(context, kHelpers);
  duk_eval_lstring_noresult(context, run.script.data(), run.script.size());
  if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1))
    return duk_error(context, DUK_ERR_REFERENCE_ERROR, "the script has no function FindProxyForURL");
  duk_push_lstring(context, run.url.data(), run.url.size());
  duk_push_lstring(context, run.host.data(), run.host.size());
  duk_call(context, 2);
  if (!duk_is_string(context, -1)) return duk_error(context, DUK_ERR_TYPE_ERROR, "FindProxyForURL answered no text");
  return 1;
}

// The whole run on its own thread: a fresh heap, the steps, the outcome handed to the caller.
void Execute(const std::shared_ptr<Run>& shared) {
  Run& run = *shared;
  PacRun outcome;
  {
    const std::unique_ptr<duk_context, void (*)(duk_context*)> heap(
        duk_create_heap(Allocate, Reallocate, Release, &run, Fatal), duk_destroy_heap);
    if (!heap) {
      outcome.error = "no memory for the script";
    } else {
      duk_context* context = heap.get();
      const duk_int_t result = duk_safe_call(context, RunSteps, &run, 0, 1);
      duk_size_t length = 0;
      const char* text = result == DUK_EXEC_SUCCESS ? duk_get_lstring(context, -1, &length)
                                                    : duk_safe_to_lstring(context, -1, &length);
      if (result == DUK_EXEC_SUCCESS) {
        outcome.outcome = PacRun::kAnswered;
        outcome.answer.assign(text, length);
      } else {
        outcome.outcome = run.timedOut ? PacRun::kTimedOut : PacRun::kFailed;
        if (text != nullptr) outcome.error.assign(text, length);
      }
    }
  }
  std::lock_guard lock(run.mutex);
  run.outcome = std::move(outcome);
  run.done = true;
  if (run.overdue) --g_overdueRuns;
  run.finished.notify_all();
}

}  // namespace

PacRun RunPacScript(const std::string& script, const std::string& url, const std::string& host,
                    const PacLimits& limits) {
  PacRun outcome;
  if (g_overdueRuns.load() >= kMaxOverdueRuns) {
    outcome.outcome = PacRun::kTimedOut;
    outcome.error = "earlier scripts that ran past their limit are still being stopped";
    return outcome;
  }
  const auto run = std::make_shared<Run>();
  run->deadline = SteadyClock::now() + limits.time;
  run->memoryLimit = limits.memoryBytes;
  run->script = script;
  run->url = url;
  run->host = host;

  // The engine checks the limit between instructions and regular expression steps, but one built-in call
  // (a search in a long text) can run on for a while: the caller does not wait for it.
  try {
    std::thread([run] {
      Platform::SetCurrentThreadName("pac-script");
      Execute(run);
    }).detach();
  } catch (const std::system_error&) {
    outcome.error = "no thread for the script";
    return outcome;
  }
  std::unique_lock lock(run->mutex);
  if (run->finished.wait_until(lock, run->deadline + kStopGrace, [&] { return run->done; })) return run->outcome;
  run->timedOut = true;
  run->overdue = true;
  ++g_overdueRuns;
  outcome.outcome = PacRun::kTimedOut;
  outcome.error = "the script did not stop at its time limit";
  return outcome;
}

int OverduePacRuns() { return g_overdueRuns.load(); }

}  // namespace HVXClient

// duktape asks this now and then while a script runs; true stops the script (and keeps stopping it until
// it has left the engine).
extern "C" duk_bool_t hvx_duktape_timed_out(void* udata) {
  HVXClient::Run& run = *static_cast<HVXClient::Run*>(udata);
  if (!run.timedOut.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() >= run.deadline)
    run.timedOut = true;
  return run.timedOut.load(std::memory_order_relaxed) ? 1 : 0;
}
