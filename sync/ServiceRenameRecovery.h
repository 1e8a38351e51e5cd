#pragma once
// A batch of service renames (one "ren" call of several pairs) that failed part way. The service carries the
// pairs out in order and stops at the first one it refuses, without telling how far it came; a batch that
// breaks a ring moves one entry to a temporary name first (OrderedServiceRenames), so a batch stopped in the
// middle would leave that entry under the temporary name. The recovery reads where the batch's entries stand
// now (a listing of each folder the batch names), finishes the pairs left in one more call, and when that
// fails too, undoes the pairs carried out, last first: the entries stand under their names from before the
// batch, and the renames go on one at a time as after any refused batch.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Operation.h"
#include "sync/RenameBatchTracker.h"
#include "sync/ServiceCalls.h"

namespace HVXSync::Impl2 {

class ServiceRenameRecovery {
 public:
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  // `run` runs a service call to its end and throws its failure.
  ServiceRenameRecovery(IServiceCalls& calls, std::wstring filespaceId, std::function<void(Common::Operation&)> run);

  // `pairs` as sent; `entryIds`: the service entry id of the entry at each path the batch moves first (full
  // paths, as in the pairs). True when every pair is carried out in the end; false when they were undone, or
  // when the entries could not be told apart (an entry without a known id, or not where any step of the
  // batch puts it: someone else moved it meanwhile), where they are left as they stand.
  bool Recover(const Pairs& pairs, const std::map<std::wstring, std::wstring>& entryIds);

 private:
  // Where each entry (by id) stands after the first `done` pairs, as the batch moves them.
  using Places = std::map<std::wstring, std::wstring>;
  static Places PlacesAfter(const Pairs& pairs, const std::map<std::wstring, std::wstring>& entryIds, std::size_t done);
  // Where each of these entries stands on the service now (by id); an entry not found in the folders the batch
  // names has no place.
  Places PlacesNow(const Pairs& pairs, const Places& entries);
  // How many pairs the service carried out: the first count whose places are the places now.
  std::optional<std::size_t> CarriedOut(const Pairs& pairs, const std::map<std::wstring, std::wstring>& entryIds);
  bool Rename(const Pairs& pairs);

  IServiceCalls& m_calls;
  const std::wstring m_filespaceId;
  const std::function<void(Common::Operation&)> m_run;
};

// Sends `pairs` in one "ren" call and, when it fails, recovers as above (`entryIds` as there). Marked in
// `batches` (may be null: none) from the call to the end of the recovery: meanwhile the service may show an
// entry under a temporary name of the pairs. Raises the call's failure unless every pair was carried out in
// the end.
void RenameOnService(IServiceCalls& calls, const std::wstring& filespaceId, const ServiceRenameRecovery::Pairs& pairs,
                     const std::map<std::wstring, std::wstring>& entryIds, RenameBatchTracker* batches,
                     const std::function<void(Common::Operation&)>& run);

}  // namespace HVXSync::Impl2
