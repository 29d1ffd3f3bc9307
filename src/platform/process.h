// SPDX-License-Identifier: MIT
// What the process needs from the system before the run starts.
#pragma once

namespace korven {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the null device,
// so that no file of the run (a display file, the new caller log) takes its number and
// receives console lines or error lines. Ignores SIGXFSZ, so that a file-size limit
// makes a write fail like a full disk instead of killing the run half way through its
// rewrite of the log. On Windows, where there is no such signal, it switches the
// standard streams of the C runtime to binary, so that a Ctrl-Z or a CR LF in them is a
// byte like any other. Called first, before anything is opened.
void PrepareProcess();

}  // namespace korven
