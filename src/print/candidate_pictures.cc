/*
 * Binds the Photo and Ref1..Ref10 picture fields of the candidate table and hands them to
 * contentOf as a CvContent. It also lists the decode errors of these pictures. The bindings live
 * as long as this object, and the returned content borrows from them.
 */
#include "print/candidate_pictures.h"

#include <string>

namespace dz::print {

CandidatePictures::CandidatePictures(data::Table& candidates) : photo_(candidates, "Photo") {
  for (std::size_t k = 0; k < references_.size(); ++k) {
    // Index k binds field Ref<k+1>, so slots 0..9 hold Ref1..Ref10.
    references_[k] = std::make_unique<data::PictureBinding>(candidates, "Ref" + std::to_string(k + 1));
  }
}

CvContent CandidatePictures::content(const data::MemoBinding& summary) const {
  // contentOf takes raw pointers, so the owned bindings are lent in the same order.
  std::array<const data::PictureBinding*, 10> references{};
  for (std::size_t k = 0; k < references.size(); ++k) references[k] = references_[k].get();
  return contentOf(summary, photo_, references);
}

std::vector<std::string> CandidatePictures::errors() const {
  std::vector<std::string> found;
  // An empty error() means the picture decoded or was absent; only non-empty errors are listed.
  // The photo comes first, then Ref1..Ref10.
  const auto check = [&](const data::PictureBinding& picture) {
    if (!picture.error().empty()) found.push_back(std::string(picture.fieldName()) + ": " + picture.error());
  };
  check(photo_);
  for (const auto& reference : references_) check(*reference);
  return found;
}

}  // namespace dz::print
