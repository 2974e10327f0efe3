#pragma once

#include <string_view>

namespace dz::candidates {

/// The values of a candidate's `Status` (its letter status), compared exactly. Empty means no
/// letter; a pending value means a letter waits in `Correspondence` to be mailed; a sent value
/// means it was mailed. Every value but the empty one blocks a further letter.
namespace letter_status {

inline constexpr std::string_view kNone = "";
inline constexpr std::string_view kInvitation = "Interview invitation";
inline constexpr std::string_view kSendCv = "Send CV";
inline constexpr std::string_view kRefusal = "Refusal";
inline constexpr std::string_view kInvitationSent = "Interview invitation was sent";
inline constexpr std::string_view kSendCvSent = "Send CV was sent";
inline constexpr std::string_view kRefusalSent = "Refusal was sent";

/// The sent value for a pending one ("Refusal" gives "Refusal was sent"); empty for any other text.
constexpr std::string_view sentFor(std::string_view pending) {
  if (pending == kInvitation) return kInvitationSent;
  if (pending == kSendCv) return kSendCvSent;
  if (pending == kRefusal) return kRefusalSent;
  return kNone;
}

}  // namespace letter_status
}  // namespace dz::candidates
