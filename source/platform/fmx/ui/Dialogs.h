// Open and save dialogs: components holding the dialog's settings whose Execute asks the dialog service
// and keeps the chosen file; plus the reading of "caption|patterns" filters and pattern matching.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/StringList.h"

#include <string>
#include <string_view>
#include <vector>

namespace fmx {

struct TFilterEntry {
    std::string Caption;
    std::vector<std::string> Patterns;
};
// "JPEG (*.jpg)|*.jpg;*.jpeg|All|*.*" gives two entries; a caption without patterns gets "*".
std::vector<TFilterEntry> ParseFilter(std::string_view filter);
// A file name (not its folder) against one pattern with '*' and '?', letter case ignored; "*.*" and "*"
// match every name.
bool MatchesMask(std::string_view fileName, std::string_view mask);

class TOpenDialog : public TComponent {
    VELMORA_CLASS(TOpenDialog, TComponent, "fmx")

    explicit TOpenDialog(TComponent *owner) : TComponent(owner) {}

    std::string Title;
    std::string Filter;
    // 1-based, as the platform counts filter entries.
    int FilterIndex = 1;
    std::string InitialDir;
    // "v3ds", ".v3ds" and "*.v3ds" all mean the extension .v3ds.
    std::string DefaultExt;
    std::string FileName;
    TOpenOptions Options{ofHideReadOnly, ofEnableSizing};

    // The chosen files (several with ofAllowMultiSelect).
    const sys::TStringList &Files() const noexcept { return FFiles; }
    // Asks the dialog service; true when the user chose a file, which is then in FileName. A chosen
    // name without extension gets DefaultExt.
    virtual bool Execute();

protected:
    virtual bool IsSave() const { return false; }

private:
    sys::TStringList FFiles;
};

class TSaveDialog : public TOpenDialog {
    VELMORA_CLASS(TSaveDialog, TOpenDialog, "fmx")

    explicit TSaveDialog(TComponent *owner) : TOpenDialog(owner) {}

protected:
    bool IsSave() const override { return true; }
};

// The extension DefaultExt stands for, with its dot; "" for none.
std::string NormalizeDefaultExt(std::string_view defaultExt);

} // namespace fmx
