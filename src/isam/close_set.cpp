// Closing a file set: what an unshared set writes back, then the files and the set's buffers.

#include "isam/isam_state.h"
#include "isam/os_error_map.h"
#include "isam/save_file.h"

namespace joinbul3::isam {

using platform::OsError;

IsamCode Isam::State::CloseSet(IsamFileSet& set) {
  IsamCode first = IsamCode::kNone;
  if (set.shared) first = shared_mode->ReleaseAtClose(set);

  if (!set.read_only && !set.save_mode && !set.shared) {
    // Only written back here: the buffers are released once, with the files below.
    if (IsamCode code = buffers.WriteBackSet(set); code != IsamCode::kNone) return code;
    for (int k = 1; k <= set.key_count; ++k) {
      KeyDescriptor& key = set.key(k);
      if (!key.header_changed) continue;
      const auto bytes = EncodeIndexHeader(IndexHeader{key.first_free, key.free_count,
                                                        key.slot_count, key.length, key.root,
                                                        key.duplicates, key.value22});
      if (IsamCode code = set.index.WriteExactly(key.slot_base, bytes); code != IsamCode::kNone) {
        return code;
      }
      key.header_changed = false;
    }
    if (IsamCode code = RewriteDataHeaderTail(set); code != IsamCode::kNone) return code;
  }

  bool close_failed = false;
  if (set.save.is_open()) close_failed = set.save.Close() != OsError::kNone;
  if (buffers.ReleaseSet(set) != IsamCode::kNone) close_failed = true;
  if (set.index.Close() != OsError::kNone) close_failed = true;
  if (set.data.Close() != OsError::kNone) close_failed = true;
  set.tag = 0;
  open_sets.erase(std::remove_if(open_sets.begin(), open_sets.end(),
                                 [&set](const auto& open) { return open.get() == &set; }),
                  open_sets.end());
  if (first != IsamCode::kNone) return first;
  return close_failed ? IsamCode::kCloseFailed : IsamCode::kNone;
}

}  // namespace joinbul3::isam
