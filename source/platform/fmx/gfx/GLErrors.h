// The one place where GL errors are read: the framework never calls glGetError elsewhere, so a test can
// queue pending errors here and see how the caller reports them.
#pragma once

#include <epoxy/gl.h>

namespace fmx {

// The next pending error: an injected one first (in order), then the driver's.
GLenum ReadGLError() noexcept;
// As ReadGLError, for a caller that has just made GL calls of its own: the driver is asked without first
// asking EGL whether a context is current. That question costs a system call (the EGL dispatcher checks
// for a fork on every entry), and where the caller's calls found a context, so does this one.
GLenum ReadGLErrorAfterCalls() noexcept;
// Reads and drops every pending error, injected and real.
void ClearGLErrors() noexcept;
// Queues an error that the next ReadGLError returns (tests).
void InjectGLError(GLenum error);

} // namespace fmx
