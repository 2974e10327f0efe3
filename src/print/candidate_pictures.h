#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "data/bindings.h"
#include "data/table.h"
#include "print/cv_layout.h"

namespace dz::print {

/// The picture controls that a CV print reads, bound to the candidate table without a window (for
/// the command-line tool): `Photo` and `Ref1` .. `Ref10`. They follow the table's current row like
/// the main window's controls. The table must outlive the object. Not thread-safe.
class CandidatePictures {
 public:
  /// Throws FieldNotFound when `candidates` lacks one of the fields.
  explicit CandidatePictures(data::Table& candidates);

  /// The current candidate's content with the lines of `summary`; borrows from this object.
  CvContent content(const data::MemoBinding& summary) const;
  /// The pictures of the current row that failed to decode, as "<field>: <message>"; they print as
  /// no picture.
  std::vector<std::string> errors() const;

 private:
  data::PictureBinding photo_;
  std::array<std::unique_ptr<data::PictureBinding>, 10> references_;
};

}  // namespace dz::print
