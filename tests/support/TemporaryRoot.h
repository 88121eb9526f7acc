// A temporary folder of the test process's own, removed however it ends.
#pragma once

// Gives this test process a folder of its own for everything temporary (TMPDIR points there, so
// QTemporaryDir and the programs the test starts use it too) and a small watcher process that
// removes that folder once this process has ended in any way: a normal exit, quick_exit, a
// sanitizer's halt, a crash or a kill. Call it first in main, before any thread starts.
void UseTemporaryRoot(const char* name);
