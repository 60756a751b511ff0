// The one place where GL errors are read: the framework never calls glGetError elsewhere, so a test can
// queue pending errors here and see how the caller reports them.
#pragma once

#include <epoxy/gl.h>

namespace fmx {

// The next pending error: an injected one first (in order), then the driver's.
GLenum ReadGLError() noexcept;
// Reads and drops every pending error, injected and real.
void ClearGLErrors() noexcept;
// Queues an error that the next ReadGLError returns (tests).
void InjectGLError(GLenum error);

} // namespace fmx
