/*
 * Turns a JSON list of fault rules into entries of a FaultPlan, which tell a test service which
 * requests to disturb, how and how often. Each list item is checked, its fault name is looked up
 * in a fixed table, and the item becomes a predicate, a fault and a count. The plan is touched
 * only after the whole list has been read. Faulty input ends in an exception whose text names the
 * place in the list.
 */
#include "testing/FaultFile.h"

#include "testing/JsonReader.h"

#include <chrono>
#include <optional>
#include <utility>

namespace Testing {

namespace {

// What one kind of fault is called in the file, and which argument it needs.
struct KindName {
  const char* name;
  Fault::Kind kind;
  const char* argument;  // "status", "ms", "bytes" or null
};

// Names must match exactly, including case. A kind whose argument has a new key also needs that
// key among the known keys in LoadFaults, and code there that reads it.
const KindName kKinds[] = {
    {"status", Fault::Kind::Status, "status"},
    {"notAuthenticated200", Fault::Kind::NotAuthenticated200, nullptr},
    {"delay", Fault::Kind::Delay, "ms"},
    {"stall", Fault::Kind::Stall, "ms"},
    {"closeAfterHeaders", Fault::Kind::CloseAfterHeaders, nullptr},
    {"closeMidBody", Fault::Kind::CloseMidBody, "bytes"},
    {"reset", Fault::Kind::Reset, nullptr},
    {"resetDuringBody", Fault::Kind::ResetDuringBody, "bytes"},
    {"ignoreRange", Fault::Kind::IgnoreRange, nullptr},
    {"fastDirMalformedLine", Fault::Kind::FastDirMalformedLine, nullptr},
    {"fastDirWithoutEnd", Fault::Kind::FastDirWithoutEnd, nullptr},
    {"zipMissingEntry", Fault::Kind::ZipMissingEntry, nullptr},
    {"zipExtraEntry", Fault::Kind::ZipExtraEntry, nullptr},
    {"zipEscapingEntry", Fault::Kind::ZipEscapingEntry, nullptr},
    {"slowSender", Fault::Kind::SlowSender, "bytes"},
    {"withoutLength", Fault::Kind::WithoutLength, nullptr},
    {"gzip", Fault::Kind::Gzip, nullptr},
};

// The reference points into the static table, so it stays valid after the call. An unknown name
// throws with the list of all known ones.
const KindName& FindKind(const std::string& name, const std::string& where) {
  for (const auto& kind : kKinds)
    if (name == kind.name) return kind;
  std::string known;
  for (const auto& kind : kKinds) known += (known.empty() ? "" : ", ") + std::string(kind.name);
  throw std::invalid_argument(where + ".fault '" + name + "' is not one of " + known);
}

// How often the rule applies: once when "count" is missing or null, without limit for "always".
int CountOf(json_object* item, const JsonReader& rule) {
  json_object* count = nullptr;
  if (!json_object_object_get_ex(item, "count", &count) || !count) return 1;
  if (json_object_is_type(count, json_type_string) && std::string(json_object_get_string(count)) == "always")
    return FaultPlan::kAlways;
  // Anything but a JSON integer becomes 0 and is refused by the range check, so 2.5 and "3" both
  // fail. The upper limit keeps the value within a 32-bit int.
  std::int64_t value = json_type_int == json_object_get_type(count) ? json_object_get_int64(count) : 0;
  if (value < 1 || value > 1000000000)
    throw std::invalid_argument(rule.Where() + ".count is neither a number from 1 up nor \"always\"");
  return static_cast<int>(value);
}

}  // namespace

int LoadFaults(FaultPlan& plan, const std::string& jsonText) {
  auto root = ParseJson(jsonText, "the fault list");
  if (!json_object_is_type(root.get(), json_type_array))
    throw std::invalid_argument("the fault list is not a JSON array");
  // All rules are read before the first is added, so a faulty list adds nothing.
  std::vector<std::pair<FaultPlan::Predicate, std::pair<Fault, int>>> rules;
  for (std::size_t i = 0; i < json_object_array_length(root.get()); ++i) {
    json_object* item = json_object_array_get_idx(root.get(), i);
    JsonReader rule(item, "faults[" + std::to_string(i) + "]");
    rule.KnownKeys({"method", "path", "fault", "count", "status", "body", "ms", "bytes"});
    std::string method = rule.Required("method");
    std::optional<std::string> path;
    if (rule.Find("path", json_type_string)) path = rule.Text("path");
    const KindName& kind = FindKind(rule.Required("fault"), rule.Where());
    Fault fault = Fault::Of(kind.kind);
    // Only the presence of the key is checked here; its value is read further down.
    if (kind.argument && !json_object_object_get_ex(item, kind.argument, nullptr))
      throw std::invalid_argument(rule.Where() + ": fault '" + kind.name + "' needs \"" + kind.argument + "\"");
    if (kind.kind == Fault::Kind::Status) {
      // This replaces the whole fault, so it has to come before duration and bytes are set.
      fault = Fault::WithStatus(rule.Int("status", 0), rule.Text("body"));
      if (fault.status < 100 || fault.status > 599)
        throw std::invalid_argument(rule.Where() + ".status is not an HTTP status");
    }
    fault.duration = std::chrono::milliseconds(rule.Count("ms", 0));
    fault.bytes = static_cast<std::uint64_t>(rule.Count("bytes", 0));
    // Method and path are captured by copy, because the predicate outlives this pass of the loop.
    // "*" matches every method, a rule without a path matches any path, and a given path must be
    // equal, not just a prefix.
    FaultPlan::Predicate matches = [method, path](const RecordedRequest& request) {
      return (method == "*" || request.method == method) && (!path || request.Parameter("path") == *path);
    };
    rules.push_back({std::move(matches), {fault, CountOf(item, rule)}});
  }
  // The rules enter the plan in the order of the list.
  for (auto& [matches, fault] : rules) plan.AddWhen(std::move(matches), fault.first, fault.second);
  return static_cast<int>(rules.size());
}

}  // namespace Testing
