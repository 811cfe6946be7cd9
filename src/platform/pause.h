#pragma once

namespace joinbul3::platform {

class Pause {
 public:
  virtual ~Pause() = default;
  // Waits about `milliseconds`; monotonic, so a wait across midnight still ends.
  virtual void Milliseconds(unsigned milliseconds) = 0;
};

}  // namespace joinbul3::platform
