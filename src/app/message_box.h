#pragma once

#include <QString>
#include <vector>

namespace dz::app {

/// The application title: names the program and is the caption of error and plain message boxes.
inline constexpr const char* kApplicationTitle = "direzavuzedidoz";

/// The kinds of modal box the program shows.
enum class BoxKind {
  Warning,       ///< "Warnung", warning icon, "&Ja" (default, Enter) and "&Nein" (Escape)
  Confirmation,  ///< "Bestätigung", question icon, "&Ja" (default) and "&Nein" (Escape)
  Message,       ///< the application title, no icon, "OK"
  Refusal,       ///< "Fehler", error icon, "OK": an operation refused
  Error,         ///< the application title, stop icon, "OK": an error that ended a handler
};

enum class BoxAnswer { Ok, Yes, No };

/// The caption of a box of `kind`.
QString boxCaption(BoxKind kind);

/// Shows a modal box of `kind` with `text` over the active window and returns the answer: Yes or
/// No for Warning and Confirmation (closing the box answers No), Ok for the others. Every box of
/// the program goes through here. While a ScriptedBoxes lives, no box opens: the box is recorded
/// and answered from the script.
BoxAnswer showBox(BoxKind kind, const QString& text);

/// Test hook: while an object of this class lives, `showBox` opens nothing, records each box and
/// answers it with the next scripted answer; when the script is used up, one-button boxes get Ok
/// and question boxes get No (as Escape would). At most one lives at a time. GUI thread only.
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
