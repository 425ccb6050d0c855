#pragma once

namespace qv {

// FFmpeg's libraries are opened when one of their functions is first called, not when the
// program starts: with what they need in turn they are well over a hundred libraries, and
// mapping and binding them is most of a start's work before its window exists. The first call
// from any thread opens them; a call from another thread meanwhile waits for that one.

// Opens them now on a thread of its own, so a later first call finds them open.
void openFfmpegLibrariesInBackground();

// Whether they are open in this process.
bool ffmpegLibrariesOpen();

} // namespace qv
