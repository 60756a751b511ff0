// The dialog service of the ImGui window: message boxes, confirmations, input queries and a small file
// browser behind the open and save dialogs, each a modal popup run as a nested loop.
#pragma once

#include "platform/fmx/ui/DialogService.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fmx::imgui {

class TImGuiHost;

class TImGuiDialogService : public IDialogService {
public:
    explicit TImGuiDialogService(TImGuiHost &host) : FHost(host) {}

    void ShowMessage(const std::string &text) override;
    TModalResult MessageDialog(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
                               TMsgDlgBtn defaultButton) override;
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override;
    bool FileDialog(TFileDialogRequest &request) override;

private:
    TImGuiHost &FHost;
};

// The browser's listing of a folder: sub-folders first, then the files the mask list lets through, each
// group by name; hidden entries (a leading dot) are left out. An unreadable folder gives no entries.
struct TBrowserEntry {
    std::string Name;
    bool IsFolder = false;
};
std::vector<TBrowserEntry> ListFolder(const std::filesystem::path &folder,
                                      const std::vector<std::string> &masks);

} // namespace fmx::imgui
