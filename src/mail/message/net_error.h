#pragma once

#include <stdexcept>
#include <string>

namespace dz::mail {

/// Base of every failure of the mail code (connection, protocol, message reading and writing).
///
/// `what()` is the message text that the error box shows, exactly as the system words it.
/// The connection layer derives its own classes (socket errors with their code, reply errors with
/// the reply code, time-outs, ...) from this one.
class NetError : public std::runtime_error {
 public:
  explicit NetError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace dz::mail
