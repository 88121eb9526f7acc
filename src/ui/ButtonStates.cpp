// The enabled flags of the four command buttons for each button state.
#include "ButtonStates.h"

TEnabledButtons EnabledButtons(TButtonState state) {
  switch (state) {
    case TButtonState::Idle:
      return {.Start = false, .Pause = false, .SelectFile = true, .Cancel = false};
    case TButtonState::FileChosen:
      return {.Start = true, .Pause = false, .SelectFile = false, .Cancel = false};
    case TButtonState::Running:
      return {.Start = false, .Pause = true, .SelectFile = false, .Cancel = true};
    case TButtonState::Paused:
      return {.Start = true, .Pause = false, .SelectFile = false, .Cancel = true};
  }
  // Reached only when `state` holds none of the values above; the answer is then Idle's.
  return {.Start = false, .Pause = false, .SelectFile = true, .Cancel = false};
}
