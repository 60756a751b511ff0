/*
 * Turns filter strings into captions with pattern lists, matches file names against such patterns,
 * and runs the open and save dialogs. Execute copies the component's settings into a request,
 * hands it to the dialog service and reads the chosen names and the filter index back from that
 * same request. A save dialog takes the same path and differs in the Save flag. Parsing and
 * matching keep no state between calls.
 */
#include "platform/fmx/ui/Dialogs.h"

#include <cctype>

namespace fmx {

std::vector<TFilterEntry> ParseFilter(std::string_view filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound is inclusive so that a bar at the very end still yields a last, empty part: "A|"
    // gives "A" and "". An empty filter gives no parts.
    while (start <= filter.size() && !filter.empty()) {
        const size_t bar = filter.find('|', start);
        if (bar == std::string_view::npos) {
            parts.emplace_back(filter.substr(start));
            break;
        }
        parts.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<TFilterEntry> entries;
    for (size_t i = 0; i < parts.size(); i += 2) {
        TFilterEntry e;
        e.Caption = parts[i];
        if (i + 1 < parts.size()) {
            std::string_view masks = parts[i + 1];
            size_t s = 0;
            while (s <= masks.size()) {
                size_t semi = masks.find(';', s);
                if (semi == std::string_view::npos)
                    semi = masks.size();
                std::string_view m = masks.substr(s, semi - s);
                while (!m.empty() && m.front() == ' ')
                    m.remove_prefix(1);
                while (!m.empty() && m.back() == ' ')
                    m.remove_suffix(1);
                if (!m.empty())
                    e.Patterns.emplace_back(m);
                s = semi + 1;
            }
        }
        if (e.Patterns.empty())
            e.Patterns.emplace_back("*");
        // A trailing bar, as in "A|*.a|", leaves an empty caption with no partner, which is
        // dropped; an empty caption that has a pattern part is kept.
        if (!e.Caption.empty() || i + 1 < parts.size())
            entries.push_back(std::move(e));
    }
    return entries;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*")
        return true;
    // Iterative wildcard match with one back-tracking point, linear in practice.
    size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // the star: "*.b" against "a.a.b" fails at the second "a" and retries from there.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

std::string NormalizeDefaultExt(std::string_view ext) {
    while (!ext.empty() && (ext.front() == '*' || ext.front() == '.'))
        ext.remove_prefix(1);
    return ext.empty() ? std::string() : "." + std::string(ext);
}

namespace {

bool HasExtension(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count, nor one right after the last slash: in "a/.b" the
    // slash is at 1 and the dot at 2, so the result is false.
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

} // namespace

bool TOpenDialog::Execute() {
    TFileDialogRequest request;
    request.Save = IsSave();
    request.Title = Title;
    request.Filter = Filter;
    request.FilterIndex = FilterIndex;
    request.InitialDir = InitialDir;
    request.DefaultExt = DefaultExt;
    request.FileName = FileName;
    request.Options = Options;
    // Returning here leaves FileName, FilterIndex and the earlier file list as they were.
    if (!DialogService().FileDialog(request) || request.FileNames.empty())
        return false;
    const std::string ext = NormalizeDefaultExt(DefaultExt);
    FFiles.Clear();
    for (std::string name : request.FileNames) {
        if (!ext.empty() && !HasExtension(name))
            name += ext;
        FFiles.Add(name);
    }
    FileName = FFiles[0];
    FilterIndex = request.FilterIndex;
    return true;
}

} // namespace fmx
