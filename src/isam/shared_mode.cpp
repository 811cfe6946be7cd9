#include "isam/shared_mode.h"

namespace joinbul3::isam {

namespace {

inline constexpr std::uint16_t kLargestNodeCount = 50;

// Types 1 and 2 until their locks exist: opens and reads, never writes, never waits.
class LocklessSharedMode final : public SharedMode {
 public:
  std::uint16_t largest_node_count() const override { return kLargestNodeCount; }
  bool may_write_shared_files() const override { return false; }
  std::unique_ptr<SharedState> CreateState(IsamFileSet&) override {
    return std::make_unique<SharedState>();
  }
  IsamCode LockOpenByte(IsamFileSet&) override { return IsamCode::kNone; }
  IsamCode SettleSlotArea(IsamFileSet&) override { return IsamCode::kNone; }
  IsamCode PrepareStation(IsamFileSet&, SetServices&, bool) override { return IsamCode::kNone; }
  IsamCode UnlockOpenByte(IsamFileSet&) override { return IsamCode::kNone; }
  IsamCode PreStep(IsamFileSet&, SetServices&) override { return IsamCode::kNone; }
  IsamCode ExitStep(IsamFileSet&) override { return IsamCode::kNone; }
  IsamCode ReleaseAtClose(IsamFileSet&) override { return IsamCode::kNone; }
  IsamCode End() override { return IsamCode::kNone; }
};

}  // namespace

NetworkStart StartNetwork(std::uint8_t network_type, std::uint16_t node) {
  NetworkStart start;
  switch (network_type) {
    case 0:
      start.node = 0;
      return start;
    case 1:
    case 2:
      if (node < 1 || node > kLargestNodeCount) {
        start.code = IsamCode::kNetworkStartFailed;
        start.node = node;
        return start;
      }
      start.mode = std::make_unique<LocklessSharedMode>();
      start.node = node;
      return start;
    default:
      start.code = IsamCode::kNetworkStartFailed;
      start.node = node;
      return start;
  }
}

}  // namespace joinbul3::isam
