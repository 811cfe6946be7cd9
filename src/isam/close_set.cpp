// Closing a file set: the data header's tail an unshared set settles, then the files and the
// set's buffers.

#include "isam/data_header.h"
#include "isam/isam_state.h"
#include "isam/os_error_map.h"

namespace joinbul3::isam {

using platform::OsError;

IsamCode Layer::State::CloseSet(IsamFileSet& set) {
  // The program holds no record locks and no lock of the whole set; a shared set's slot lock
  // lasts one operation. Closing the save file lets go of whatever locks it held.

  // Reading changes no page and no index header, so an unshared set that may write has only the
  // data header's tail to settle.
  if (!set.read_only && !set.save_mode && !set.shared) {
    if (IsamCode code = SettleDataHeaderTail(set.data, set.key_count); code != IsamCode::kNone) {
      return code;
    }
  }

  bool close_failed = false;
  if (set.save.is_open()) close_failed = set.save.Close() != OsError::kNone;
  buffers.ReleaseSet(set);
  EndDataView(set);
  if (set.index.Close() != OsError::kNone) close_failed = true;
  if (set.data.Close() != OsError::kNone) close_failed = true;
  set.tag = 0;
  open_sets.erase(std::remove_if(open_sets.begin(), open_sets.end(),
                                 [&set](const auto& open) { return open.get() == &set; }),
                  open_sets.end());
  return close_failed ? IsamCode::kCloseFailed : IsamCode::kNone;
}

}  // namespace joinbul3::isam
