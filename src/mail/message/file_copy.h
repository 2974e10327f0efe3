#pragma once

namespace dz::mail {

/// Copies the bytes of the open file `from`, from its offset to its end, to the open file `to` at
/// its offset. The kernel copies where it can (no trip through this process's memory); elsewhere
/// (another file system, no support) a buffer does. False on any failure, errno set.
bool copyFileBytes(int from, int to);

}  // namespace dz::mail
