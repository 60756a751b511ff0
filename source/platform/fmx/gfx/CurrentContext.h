// The calling thread's current EGL context, asked of EGL once and kept until a context is made current
// again: every EGL entry point checks the process before it answers, a system call each time, and the
// render states and error reads ask for the current context many times a frame. Every place the program
// makes a context current (or may have, like a window library's window creation) says so here; that drops
// what every thread has kept, so a thread asks EGL again on its next lookup.
#pragma once

#include <epoxy/egl.h>

namespace fmx {

EGLContext CurrentEGLContext() noexcept;
// Call after making a context current or releasing it (on any thread), or after a call that may have.
void NoteCurrentContextChange() noexcept;
// eglMakeCurrent with the change noted.
EGLBoolean MakeEGLContextCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read,
                                 EGLContext context) noexcept;

} // namespace fmx
