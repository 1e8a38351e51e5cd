/*
 * Builds the overlay identifiers once, sorted into the order they are asked, and turns a path into
 * the emblem name of the first one that claims it. The static table joins the overlay states with
 * the library's class ids; the constructor makes an object for each row through its class factory,
 * and EmblemOf then walks those objects without sorting again.
 */
#include "shell/nautilus/OverlayEmblems.h"

#include <algorithm>
#include <cstddef>

#include "ipc/messages/OverlayStates.h"
#include "shell/com/Unknown.h"
#include "shell/shlext/ShellExtClientManager.h"
#include "shell/shlext/ShlextModule.h"

namespace NautilusExt {

const std::vector<OverlayEmblem>& OverlayEmblemTable() {
  static const std::vector<OverlayEmblem> table = [] {
    std::vector<OverlayEmblem> rows;
    // The row number joins the two arrays, so kOverlayClsids must keep the order of kOverlayStates
    // and have at least as many rows.
    for (std::size_t row = 0; row < PathStates::kOverlayStates.size(); ++row) {
      const PathStates::OverlayState& overlay = PathStates::kOverlayStates[row];
      rows.push_back({overlay.key, Shlext::kOverlayClsids[row], overlay.emblem});
    }
    return rows;
  }();
  return table;
}

OverlayEmblems::OverlayEmblems() {
  struct Candidate {
    int priority;
    std::wstring key;
    Identifier identifier;
  };
  std::vector<Candidate> candidates;
  for (const OverlayEmblem& entry : OverlayEmblemTable()) {
    Com::ComRef<Com::IClassFactory> factory;
    if (Com::Failed(Shlext::ShlextModule().GetClassObject(entry.clsid, Com::IClassFactory::kIid,
                                                          reinterpret_cast<void**>(factory.Put())))) {
      continue;
    }
    Com::ComRef<Com::IShellIconOverlayIdentifier> object;
    if (Com::Failed(factory->CreateInstance(nullptr, Com::IShellIconOverlayIdentifier::kIid,
                                            reinterpret_cast<void**>(object.Put())))) {
      continue;
    }
    // Stays 0 if GetPriority leaves it untouched, since its result is not looked at.
    int priority = 0;
    object->GetPriority(&priority);
    candidates.push_back({priority, entry.key, {std::move(object), entry.emblem}});
  }
  // Priorities 1, 0, 0 with keys A, C, B end up in the order B, C, A.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.key < b.key;
  });
  for (Candidate& candidate : candidates) {
    m_identifiers.push_back(std::move(candidate.identifier));
  }
}

std::string OverlayEmblems::EmblemOf(const std::wstring& path) const {
  // The extension asks only about a path it has no answer for, or whose answer a change made old: the
  // client's answer from before the change must not be reused.
  CHVXShellExtClientManager::Instance()->ForgetPathState(path);
  for (const Identifier& identifier : m_identifiers) {
    if (identifier.object->IsMemberOf(path.c_str(), 0) == Com::S_OK) {
      return identifier.emblem;
    }
  }
  return {};
}

}  // namespace NautilusExt
