#pragma once

#include <string>
#include <string_view>

namespace dz::mail {

/// Where an attachment of an application mail goes in the data directory, or why it stays out.
struct AttachmentTarget {
  std::string fileName;  ///< the name in the data directory; empty when refused
  std::string refusal;   ///< why the attachment is not stored; empty when `fileName` is set

  bool stored() const { return !fileName.empty(); }
};

/// The file name under which an attachment presented as `presentedName` is stored in the data
/// directory, or the reason it is not.
///
/// The name is reduced to its last component (split at "/" and "\"), so that nothing a mail says
/// can reach outside the data directory. Refused are names that are then empty, "." or "..", that
/// hold a control character (NUL, CR, LF, ...), or that are longer than 255 bytes; of the others,
/// only CV table files are stored: names ending in ".db" or ".mb" in any letter case. The name
/// keeps its letter case and bytes otherwise.
AttachmentTarget attachmentTarget(std::string_view presentedName);

/// Whether `name` ends in ".db" or ".mb" in any letter case.
bool hasTableExtension(std::string_view name);

}  // namespace dz::mail
