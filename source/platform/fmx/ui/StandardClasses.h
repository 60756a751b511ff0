// The standard controls by name for form streams: a stream that holds a label, a panel or a tab reads back
// wherever the application runs, without each program registering the platform's own classes.
#pragma once

namespace fmx {

// Registers the standard controls, menus, dialogs and the timer; registering again does nothing.
void RegisterStandardClasses();

} // namespace fmx
