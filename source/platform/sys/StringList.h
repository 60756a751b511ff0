// A list of strings with the platform's text rules: Text joins the lines with CR LF after each, reading a
// text splits at CR, LF or CR LF; optionally sorted, with a duplicate policy and delimited (comma) text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

namespace texts {
inline constexpr const char *SSortedListError = "Operation not allowed on sorted list";
} // namespace texts

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const noexcept { return FItems.empty(); }
    // Index errors raise EListError.
    const std::string &operator[](int index) const;
    const std::string &Strings(int index) const { return (*this)[index]; }
    // Not allowed on a sorted list (EListError).
    void SetStrings(int index, std::string value);

    // On a sorted list the string goes to its place and duplicates follow Duplicates: dupIgnore returns the
    // index of the one already there, dupError raises EListError "Duplicates not allowed".
    int Add(std::string value);
    void AddStrings(const TStringList &other);
    // Not allowed on a sorted list (EListError).
    void Insert(int index, std::string value);
    void Delete(int index);
    void Clear() noexcept { FItems.clear(); }
    void Exchange(int a, int b);

    // Honours CaseSensitive (off by default: ASCII letters compare without case).
    int IndexOf(std::string_view value) const;
    // Binary search on a sorted list: true when found; `index` is the match or the insertion point.
    bool Find(std::string_view value, int &index) const;
    void Sort();

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool value);
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates value) noexcept { FDuplicates = value; }

    // Every line followed by LineBreak (CR LF); an empty list gives an empty text.
    std::string Text() const;
    // Replaces the lines: split at CR LF, CR or LF; a break at the very end adds no empty line.
    void SetText(std::string_view text);

    // Items joined by Delimiter (',' by default). Without StrictDelimiter, blanks also separate items on
    // reading and items holding blanks, quotes or the delimiter are written quoted with QuoteChar (doubled
    // inside); with StrictDelimiter only the delimiter separates and quotes are ordinary characters.
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    char Delimiter = ',';
    char QuoteChar = '"';
    bool StrictDelimiter = false;
    std::string LineBreak = "\r\n";

    std::vector<std::string>::const_iterator begin() const noexcept { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const noexcept { return FItems.end(); }
    const std::vector<std::string> &Items() const noexcept { return FItems; }

private:
    int Compare(std::string_view a, std::string_view b) const noexcept;
    void CheckIndex(int index) const;
    void CheckNotSorted() const;
    std::string WriteDelimited(char delimiter, char quoteChar, bool strict) const;
    void ReadDelimited(std::string_view text, char delimiter, char quoteChar, bool strict);

    std::vector<std::string> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

} // namespace sys
