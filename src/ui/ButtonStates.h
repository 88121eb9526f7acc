// The button states of the window and the command buttons each one enables.
#pragma once

#include "WorkerLink.h"

// The enabled flags that a button state gives the four command buttons, set together.
struct TEnabledButtons {
  bool Start;
  bool Pause;
  bool SelectFile;
  bool Cancel;
};

// Idle: Select file alone; FileChosen: Start alone; Running: Pause and Cancel; Paused: Start and
// Cancel.
TEnabledButtons EnabledButtons(TButtonState state);
