#pragma once

class QLabel;

namespace dz::app {

/// Makes a one-line label's text fit the width the label has, so that no text is cut off whatever
/// fonts the system offers: a text that fits stays as it is; otherwise the label's font is made
/// narrower (semi-condensed, then condensed) and, when that is not enough, one pixel smaller at a
/// time, down to 8 pixels. The label keeps its place and size. Word-wrapped labels are left alone.
void fitTextToWidth(QLabel& label);

}  // namespace dz::app
