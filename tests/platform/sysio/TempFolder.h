// A fresh folder under the temporary path for one test, removed with everything in it afterwards.
#pragma once

#include "platform/sys/Files.h"
#include "platform/sys/Paths.h"

#include <string>

namespace velmora::test {

class TempFolder {
public:
    TempFolder()
        : FPath(sys::TPath::GetTempPath() + "velmora-sysio-" + sys::TPath::GetRandomFileName() + "/") {
        sys::ForceDirectories(FPath);
    }
    ~TempFolder() { sys::TDirectory::Delete(FPath, true); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder with a trailing '/'.
    const std::string &Path() const { return FPath; }
    std::string operator/(const std::string &name) const { return FPath + name; }

private:
    std::string FPath;
};

} // namespace velmora::test
