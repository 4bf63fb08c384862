#pragma once

namespace kelvor::app {

// Names the process for Qt (settings paths, the desktop entry, window titles).
// Call once, on the main thread, right after the QApplication exists.
void applyApplicationIdentity();

} // namespace kelvor::app
