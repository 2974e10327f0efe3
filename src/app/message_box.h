#pragma once

#include <QString>
#include <vector>

namespace dz::app {

/// The application title: names the program and is the caption of error and plain message boxes.
inline constexpr const char* kApplicationTitle = "direzavuzedidoz";

/// The kinds of modal box the program shows.
enum class BoxKind {
  Warning,       ///< "Warnung", warning icon, "&Ja" and "&Nein" (default, Enter and Escape): the
                 ///< destructive operations, so that a slip of the Enter key changes nothing
  Confirmation,  ///< "Bestätigung", question icon, "&Ja" (default) and "&Nein" (Escape)
  Message,       ///< the application title, no icon, "OK"
  Refusal,       ///< "Fehler", error icon, "OK": an operation refused
  Error,         ///< the application title, stop icon, "OK": an error that ended a handler
  Unsaved,       ///< the application title, warning icon, "&Save" (default, Enter), "&Discard" and
                 ///< "Cancel" (Escape): typed text not yet saved when the program is to end
};

/// Yes and No answer Warning and Confirmation; Unsaved is answered Yes ("&Save"), No ("&Discard")
/// or Cancel.
enum class BoxAnswer { Ok, Yes, No, Cancel };

/// The caption of a box of `kind`.
QString boxCaption(BoxKind kind);

/// Shows a modal box of `kind` with `text` over the active window and returns the answer: Yes or
/// No for Warning and Confirmation (closing the box answers No), Yes, No or Cancel for Unsaved
/// (closing the box answers Cancel), Ok for the others. Every box of
/// the program goes through here. While a ScriptedBoxes lives, no box opens: the box is recorded
/// and answered from the script.
BoxAnswer showBox(BoxKind kind, const QString& text);

/// Test hook: while an object of this class lives, `showBox` opens nothing, records each box and
/// answers it with the next scripted answer; when the script is used up, each box gets what Escape
/// would answer: Ok for one-button boxes, No for Warning and Confirmation, Cancel for Unsaved. At most one lives at a time. GUI thread only.
class ScriptedBoxes {
 public:
  struct Shown {
    BoxKind kind;
    QString caption;
    QString text;
  };

  explicit ScriptedBoxes(std::vector<BoxAnswer> answers = {});
  ~ScriptedBoxes();
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

  /// Replaces the answers still to give.
  void setNextAnswers(std::vector<BoxAnswer> answers);
  /// Every box shown so far, in order.
  const std::vector<Shown>& shown() const { return shown_; }
  void clearShown() { shown_.clear(); }

 private:
  friend BoxAnswer showBox(BoxKind kind, const QString& text);
  BoxAnswer answer(BoxKind kind, const QString& text);

  std::vector<BoxAnswer> answers_;
  std::size_t next_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace dz::app
