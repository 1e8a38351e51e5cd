#pragma once
// The timing and limits of the open-file cache. The desktop manager runs it with these values; tests
// shorten them.

#include <cstdint>

namespace SimpleSync {

struct Settings {
  // Milliseconds of quiet between a local change of a cached file and the start of its upload.
  std::int32_t uploadDelay = 2000;
  // The same for files whose names mark them as temporary files.
  std::int32_t tempFileUploadDelay = 60000;
  // Wait before an upload or a folder creation is tried again after a transient network error.
  std::int32_t transientRetryDelay = 2000;
  // Wait before a downloaded file is put into place again (its old copy was in use).
  std::int32_t replaceRetryDelay = 1000;
  // Wait before a placeholder, folder or removal is tried again.
  std::int32_t entryRetryDelay = 1000;
  // Milliseconds between a listing's answer and the start of its cache folder's work: the answer is on its
  // way to the person who asked meanwhile, and thousands of placeholders made beside it (with the watch's
  // records of them) slowed it down. 0 starts the work with the answer.
  std::int32_t listingMirrorDelay = 1000;
  // Uploads running at the same time.
  std::int32_t maxParallelUploads = 5;
};

}  // namespace SimpleSync
