/*
 * Shows message boxes, input queries and a file browser as ImGui popups, and reads the folder
 * listing that the browser displays. A dialog method hands RunModal a lambda that runs once a
 * frame while the popup is open: it draws the controls, notes any answer in locals captured by
 * reference, and returns false to close. RunModal blocks meanwhile, which keeps those locals
 * alive. It can also return with no answer given, for instance when the application terminates, so
 * the code after it treats an unset answer as a cancel.
 */
#include "platform/ui/imgui/ImGuiDialogs.h"

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <system_error>

namespace fmx::imgui {

namespace {

std::string Title(const char *fallback) {
    return Application && !Application->Title().empty() ? Application->Title() : std::string(fallback);
}

// The false turns off key repeat, so a key held down counts once, in the frame of its press.
bool EnterPressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
}
bool EscapePressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

} // namespace

std::vector<TBrowserEntry> ListFolder(const std::filesystem::path &folder,
                                      const std::vector<std::string> &masks) {
    std::vector<TBrowserEntry> folders, files;
    std::error_code ec;
    // The error_code overloads keep the file system from throwing here. A folder that cannot be
    // opened yields the end iterator at once; an error while advancing ends the loop and keeps the
    // entries read so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code typeError;
        // A failed type query returns false, so such an entry is treated as a file and has to pass
        // the masks. Folders skip the masks, or a filter such as *.txt would leave no way down
        // into them.
        if (it->is_directory(typeError)) {
            folders.push_back({name, true});
        } else if (masks.empty() || std::any_of(masks.begin(), masks.end(),
                                                [&](const auto &m) { return MatchesMask(name, m); })) {
            files.push_back({name, false});
        }
    }
    // Plain byte order, so upper case sorts before lower case: "Zoo" comes before "apple".
    auto byName = [](const TBrowserEntry &a, const TBrowserEntry &b) { return a.Name < b.Name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

void TImGuiDialogService::ShowMessage(const std::string &text) {
    FHost.RunModal(Title("Message"), [&] {
        ImGui::TextUnformatted(text.c_str());
        ImGui::Separator();
        return !(ImGui::Button("OK", ImVec2(80, 0)) || EnterPressed() || EscapePressed());
    });
}

TModalResult TImGuiDialogService::MessageDialog(const std::string &text, TMsgDlgType type,
                                                TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
    // Indexed by the value of TMsgDlgType, so the order here has to follow that enumeration.
    static constexpr const char *kTitles[] = {"Warning", "Error", "Information", "Confirm", "Message"};
    TModalResult result = mrNone;
    // Without this an empty set would give a popup with no button to answer it.
    if (buttons.Empty())
        buttons.Include(TMsgDlgBtn::mbOK);
    FHost.RunModal(Title(kTitles[static_cast<int>(type)]), [&] {
        ImGui::TextUnformatted(text.c_str());
        ImGui::Separator();
        bool first = true;
        // Buttons appear in the order of their enumerators, whatever order the caller included
        // them in; the loop relies on mbClose being the last one.
        for (int b = 0; b <= static_cast<int>(TMsgDlgBtn::mbClose); ++b) {
            const auto button = static_cast<TMsgDlgBtn>(b);
            if (!buttons.Contains(button))
                continue;
            if (!first)
                ImGui::SameLine();
            first = false;
            if (ImGui::Button(ButtonCaption(button), ImVec2(80, 0)))
                result = ModalResultOf(button);
            // The offset -1 means the item just drawn, so this has to follow the button. Doing it
            // while the popup appears, and not in later frames, leaves the user free to move the
            // focus afterwards.
            if (button == defaultButton && ImGui::IsWindowAppearing())
                ImGui::SetKeyboardFocusHere(-1);
        }
        // A click noted above wins over the keys, and a default that is not among the buttons is
        // ignored.
        if (result == mrNone && EnterPressed() && buttons.Contains(defaultButton))
            result = ModalResultOf(defaultButton);
        // Escape backs out: Cancel where there is one, else No.
        if (result == mrNone && EscapePressed() && buttons.Contains(TMsgDlgBtn::mbCancel))
            result = mrCancel;
        else if (result == mrNone && EscapePressed() && buttons.Contains(TMsgDlgBtn::mbNo))
            result = mrNo;
        return result == mrNone;
    });
    // With no answer the caller gets mrCancel even if no Cancel button was offered, so a Yes/No
    // caller must be ready for it.
    return result == mrNone ? mrCancel : result;
}

bool TImGuiDialogService::InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                                     std::vector<std::string> &values) {
    // Editing a copy leaves the caller's values untouched on cancel. The copy is fitted to the
    // prompts: with three prompts and one value, the last two fields start empty; surplus values
    // are dropped.
    std::vector<std::string> edited = values;
    edited.resize(prompts.size());
    int answer = 0; // 1 OK, 2 Cancel
    FHost.RunModal(caption, [&] {
        for (size_t i = 0; i < prompts.size(); ++i) {
            // The fields share the label "##value"; the index on the ID stack keeps their ImGui
            // IDs apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TextUnformatted(prompts[i].c_str());
            if (i == 0 && ImGui::IsWindowAppearing())
                ImGui::SetKeyboardFocusHere();
            ImGui::SetNextItemWidth(300);
            if (ImGui::InputText("##value", &edited[i], ImGuiInputTextFlags_EnterReturnsTrue))
                answer = 1;
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::Button("OK", ImVec2(80, 0)))
            answer = 1;
        ImGui::SameLine();
        // Tested after OK, so Escape or Cancel wins if both come in one frame.
        if (ImGui::Button("Cancel", ImVec2(80, 0)) || EscapePressed())
            answer = 2;
        return answer == 0;
    });
    if (answer != 1)
        return false;
    values = edited;
    return true;
}

bool TImGuiDialogService::FileDialog(TFileDialogRequest &request) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The starting folder is InitialDir if given, else the folder part of FileName, else the
    // current directory. With no InitialDir, "/a/b.txt" starts in "/a" with "b.txt" as the offered
    // name.
    fs::path folder = request.InitialDir.empty() ? fs::current_path(ec) : fs::path(request.InitialDir);
    std::string name = fs::path(request.FileName).filename().string();
    if (!request.FileName.empty() && fs::path(request.FileName).has_parent_path() &&
        request.InitialDir.empty())
        folder = fs::path(request.FileName).parent_path();
    const std::vector<TFilterEntry> filters = ParseFilter(request.Filter);
    // FilterIndex counts from 1, filter from 0. With three filters, 0 gives 0 and 9 gives 2. The
    // inner max keeps the upper bound from being -1 without filters, which std::clamp does not
    // allow.
    int filter = std::clamp(request.FilterIndex - 1, 0, std::max(0, static_cast<int>(filters.size()) - 1));
    std::vector<TBrowserEntry> entries;
    bool reload = true;
    std::string error;
    int answer = 0; // 1 OK, 2 Cancel

    // Shared by the button, Enter and a double click. An empty name does nothing, a folder is
    // entered instead of returned, and a missing file is refused only when opening with
    // ofFileMustExist; otherwise the path is stored and the dialog ends.
    auto accept = [&] {
        if (name.empty())
            return;
        fs::path chosen = fs::path(name).is_absolute() ? fs::path(name) : folder / name;
        std::error_code e;
        if (fs::is_directory(chosen, e)) {
            folder = chosen;
            name.clear();
            reload = true;
            return;
        }
        if (!request.Save && request.Options.Contains(ofFileMustExist) && !fs::exists(chosen, e)) {
            error = "File not found: " + chosen.string();
            return;
        }
        // Normalizing is purely textual: "/a/b/../c.txt" becomes "/a/c.txt" without touching the
        // disk.
        request.FileNames = {chosen.lexically_normal().string()};
        answer = 1;
    };

    const std::string title = request.Title.empty() ? (request.Save ? "Save As" : "Open") : request.Title;
    FHost.RunModal(title, [&] {
        // The folder is read when something changed, not in every frame. Other code just sets the
        // flag, because replacing entries during the loop below would invalidate the entry being
        // drawn.
        if (reload) {
            entries = ListFolder(folder, filters.empty() ? std::vector<std::string>{}
                                                         : filters[static_cast<size_t>(filter)].Patterns);
            reload = false;
        }
        // The root is its own parent, so it is excluded.
        if (ImGui::Button("Up") && folder.has_parent_path() && folder != folder.root_path()) {
            folder = folder.parent_path();
            reload = true;
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(folder.string().c_str());
        if (ImGui::BeginChild("##files", ImVec2(560, 300), true)) {
            for (const TBrowserEntry &e : entries) {
                const std::string label = e.IsFolder ? "[" + e.Name + "]" : e.Name;
                // AllowDoubleClick makes the second press report too; one click on a folder does
                // nothing, two open it.
                if (ImGui::Selectable(label.c_str(), !e.IsFolder && e.Name == name,
                                      ImGuiSelectableFlags_AllowDoubleClick)) {
                    const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                    if (e.IsFolder && twice) {
                        folder /= e.Name;
                        reload = true;
                    } else if (!e.IsFolder) {
                        // Set before accept(), which reads name.
                        name = e.Name;
                        error.clear();
                        if (twice)
                            accept();
                    }
                }
            }
        }
        // ImGui needs EndChild whatever BeginChild returned, unlike EndCombo below, which goes
        // with an open combo.
        ImGui::EndChild();
        ImGui::TextUnformatted("File name:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(460);
        // The name field has the keyboard from the start, and typing replaces the offered name: a path
        // typed after it would be joined to it.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        if (ImGui::InputText("##name", &name,
                             ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll))
            accept();
        if (!filters.empty()) {
            ImGui::SetNextItemWidth(560);
            if (ImGui::BeginCombo("##filter", filters[static_cast<size_t>(filter)].Caption.c_str())) {
                for (size_t i = 0; i < filters.size(); ++i)
                    if (ImGui::Selectable(filters[i].Caption.c_str(), static_cast<int>(i) == filter)) {
                        filter = static_cast<int>(i);
                        reload = true;
                    }
                ImGui::EndCombo();
            }
        }
        if (!error.empty())
            ImGui::TextUnformatted(error.c_str());
        if (ImGui::Button(request.Save ? "Save" : "Open", ImVec2(80, 0)))
            accept();
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(80, 0)) || EscapePressed())
            answer = 2;
        return answer == 0;
    });
    if (answer != 1)
        return false;
    // Back to counting from 1, and written on acceptance alone.
    request.FilterIndex = filter + 1;
    return true;
}

void TImGuiHost::InstallDialogService() {
    // A second call would otherwise record this host's own service as the previous one, which the
    // host's destructor puts back.
    if (FDialogService)
        return;
    FDialogService = std::make_shared<TImGuiDialogService>(*this);
    FPreviousService = SetDialogService(FDialogService);
}

} // namespace fmx::imgui
