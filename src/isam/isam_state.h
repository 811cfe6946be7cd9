#pragma once
// The layer's state behind Layer: status, buffers, the open sets and the network mode. Internal to
// the layer; the operations are spread over the files that own their part of the work.

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "isam/board_file.h"
#include "isam/file_set.h"
#include "isam/isam.h"
#include "isam/isam_codes.h"
#include "isam/page_buffer.h"
#include "isam/shared_mode.h"

namespace joinbul3::isam {

struct Layer::State final : SetServices {
  State(platform::FileSystem& f, platform::Pause& p) : files(f), pause(p) {}

  platform::FileSystem& files;
  platform::Pause& pause;

  bool ok = true;
  std::uint16_t error = 0;
  FileTrace trace;

  bool started = false;
  std::uint16_t node = 0;
  std::uint16_t largest_node_count = 0;
  std::unique_ptr<SharedMode> shared_mode;
  PageBuffer buffers;
  std::vector<std::unique_ptr<IsamFileSet>> open_sets;

  void Reset() {
    ok = true;
    error = 0;
    trace.Reset();
  }
  void Fail(IsamCode code) {
    if (!ok || code == IsamCode::kNone) return;
    ok = false;
    error = CodeValue(code);
  }

  // Compares pointer values only: a stale pointer is never dereferenced.
  bool IsOpenSet(const IsamFileSet* set) const {
    return std::any_of(open_sets.begin(), open_sets.end(),
                       [set](const auto& open) { return open.get() == set; });
  }

  // The entry step of every operation on a set; index 0 skips the index check.
  IsamCode Enter(IsamFileSet* set, int index, bool pre_step) {
    Reset();
    if (!started) return IsamCode::kNotStarted;
    if (set == nullptr || !IsOpenSet(set) || set->tag != kValidityTag) {
      return IsamCode::kInvalidSetPointer;
    }
    if (index != 0 && (index < 1 || index > set->key_count)) return IsamCode::kBadIndexNumber;
    if (pre_step && set->shared) return shared_mode->PreStep(*set, *this);
    return IsamCode::kNone;
  }

  // The exit step: the status becomes visible here.
  void Leave(IsamFileSet* set, IsamCode code) {
    if (started && code != IsamCode::kInvalidSetPointer && code != IsamCode::kNotStarted &&
        set != nullptr && IsOpenSet(set)) {
      if (code == IsamCode::kOsFailure && (set->read_only || set->shared)) {
        code = IsamCode::kReadOnlyOrSharedOsFailure;
      }
      if (set->shared) {
        const IsamCode exit = shared_mode->ExitStep(*set);
        if (code == IsamCode::kNone) code = exit;
      }
    }
    Fail(code);
  }

  // SetServices
  IsamCode RereadHeader(IsamFileSet& set, int file) override;
  IsamCode Replay(IsamFileSet& set) override;

  // Opening a set, one step a member (open_set.cpp).
  class OpenInProgress;
  IsamCode OpenSet(IsamFileSet*& variable, std::string_view name, const OpenOptions& options);
  IsamCode NewSet(OpenInProgress& open, std::string_view name, OpenOptions options);
  IsamCode OpenSaveFile(OpenInProgress& open);
  IsamCode LockForOpen(OpenInProgress& open);
  IsamCode OpenDataFile(OpenInProgress& open);
  IsamCode OpenIndexFile(OpenInProgress& open);
  IsamCode SettleSaveFile(OpenInProgress& open);
  IsamCode UnlockAfterOpen(OpenInProgress& open);
  IsamCode LetGoOfUnkeptSaveFile(OpenInProgress& open);
  IsamCode Register(OpenInProgress& open, IsamFileSet*& variable);

  IsamCode CloseSet(IsamFileSet& set);
  IsamCode GetRec(IsamFileSet& set, std::int32_t reference, std::span<std::uint8_t> dest);
  IsamCode VisitRecords(IsamFileSet& set, std::int32_t first, std::int32_t count,
                        std::int32_t reach, RecordSink& sink, std::int32_t& handed);
  // The mapping holding [begin, end) of the data file, the one kept where it does, else a new
  // one that goes on towards `reach`; null where the file cannot be mapped.
  platform::MappedRange* DataViewFor(IsamFileSet& set, std::uint64_t begin, std::uint64_t end,
                                     std::uint64_t reach);
  // The refresh of a shared set, for an operation that takes it after its own first steps.
  IsamCode PreStep(IsamFileSet& set) { return shared_mode->PreStep(set, *this); }

  std::vector<std::uint8_t> visit_buffer;  // records read where they cannot be mapped

  // The mapping of the data file VisitRecords reads through, kept from one call to the next:
  // one mapping serves many windows (mapping and unmapping cost more than the pages they
  // bring), each window's pages let go of once it was read.
  struct DataView {
    const IsamFileSet* owner = nullptr;
    std::uint64_t from = 0;  // the file offset of the mapping's first byte
    std::unique_ptr<platform::MappedRange> range;
  };
  DataView data_view;
  void EndDataView(const IsamFileSet& set) {
    if (data_view.owner == &set) data_view = DataView{};
  }
};

}  // namespace joinbul3::isam
