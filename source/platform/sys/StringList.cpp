/*
 * Keeps strings in one vector and converts them to and from line-broken or delimited text. Lookup,
 * sorting and duplicate checks go through Compare, so the case setting governs both order and
 * equality. While the list is flagged sorted, Add takes its position from Find's binary search,
 * which holds only as long as the items stay in Compare order; IndexOf takes the same route and
 * otherwise scans. The text readers clear the list and feed each piece through Add, so on a sorted
 * list parsed items are reordered and subject to the duplicate policy.
 */
#include "platform/sys/StringList.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>

namespace sys {

int TStringList::Compare(std::string_view a, std::string_view b) const noexcept {
    return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

void TStringList::CheckIndex(int index) const {
    // On an empty list this rejects every index, 0 included.
    if (index < 0 || index >= Count())
        throw EListError(Format(texts::SListIndexError, index));
}

void TStringList::CheckNotSorted() const {
    if (FSorted)
        throw EListError(texts::SSortedListError);
}

const std::string &TStringList::operator[](int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, std::string value) {
    CheckNotSorted();
    CheckIndex(index);
    FItems[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(std::string value) {
    if (!FSorted) {
        FItems.push_back(std::move(value));
        return Count() - 1;
    }
    int index;
    // Find sets index even when it returns false, so the insertion below can use it either way.
    // With dupAccept a new item lands before its equals: adding "b" to "a", "B" without case gives
    // "a", "b", "B".
    if (Find(value, index)) {
        if (FDuplicates == TDuplicates::dupIgnore)
            return index;
        if (FDuplicates == TDuplicates::dupError)
            throw EListError(texts::SDuplicateItem);
    }
    FItems.insert(FItems.begin() + index, std::move(value));
    return index;
}

void TStringList::AddStrings(const TStringList &other) {
    const std::vector<std::string> items = other.FItems; // `other` may be this list
    for (const auto &item : items)
        Add(item);
}

void TStringList::Insert(int index, std::string value) {
    CheckNotSorted();
    // Unlike CheckIndex this lets index equal Count(), which appends.
    if (index < 0 || index > Count())
        throw EListError(Format(texts::SListIndexError, index));
    FItems.insert(FItems.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

void TStringList::Exchange(int a, int b) {
    CheckIndex(a);
    CheckIndex(b);
    std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
}

int TStringList::IndexOf(std::string_view value) const {
    if (FSorted) {
        int index;
        return Find(value, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[static_cast<size_t>(i)], value) == 0)
            return i;
    return -1;
}

// The list must already be in Compare order, because the binary search relies on it. When every
// item is smaller, index becomes Count().
bool TStringList::Find(std::string_view value, int &index) const {
    // The first of equal items, so a dupAccept list answers with the earliest one.
    const auto it =
        std::lower_bound(FItems.begin(), FItems.end(), value,
                         [this](const std::string &a, std::string_view b) { return Compare(a, b) < 0; });
    index = static_cast<int>(it - FItems.begin());
    return it != FItems.end() && Compare(*it, value) == 0;
}

void TStringList::Sort() {
    // A stable sort keeps items that compare equal, such as "a" and "A" without case, in their
    // earlier order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const std::string &a, const std::string &b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool value) {
    // Sorting comes before the flag is set, since Find trusts the flag. Duplicates already in the
    // list stay; the policy acts only in Add.
    if (value && !FSorted)
        Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive)
        return;
    FCaseSensitive = value;
    // The old order may not suit the new comparison: "a", "B" is sorted without case, but by bytes
    // "B" comes first.
    if (FSorted)
        Sort();
}

std::string TStringList::Text() const {
    std::string text;
    for (const auto &item : FItems) {
        text += item;
        text += LineBreak;
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    FItems.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        Add(std::string(text.substr(start, i - start)));
        // CR LF counts as one break, so "a\r\n\nb" yields "a", an empty line and "b".
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size())
        Add(std::string(text.substr(start)));
}

std::string TStringList::WriteDelimited(char delimiter, char quoteChar, bool strict) const {
    // A lone empty item would otherwise produce the same empty text as an empty list.
    if (FItems.size() == 1 && FItems[0].empty())
        return std::string(2, quoteChar);
    std::string text;
    for (size_t n = 0; n < FItems.size(); ++n) {
        if (n > 0)
            text += delimiter;
        const std::string &item = FItems[n];
        const bool quote = !strict && std::any_of(item.begin(), item.end(), [&](char c) {
            // The cast keeps UTF-8 bytes from 0x80 up from turning negative where char is signed,
            // which would make them count as blanks.
            return static_cast<unsigned char>(c) <= ' ' || c == quoteChar || c == delimiter;
        });
        if (!quote) {
            text += item;
            continue;
        }
        text += quoteChar;
        for (char c : item) {
            if (c == quoteChar)
                text += quoteChar;
            text += c;
        }
        text += quoteChar;
    }
    return text;
}

void TStringList::ReadDelimited(std::string_view text, char delimiter, char quoteChar, bool strict) {
    FItems.clear();
    if (strict) {
        if (text.empty())
            return;
        size_t start = 0;
        for (;;) {
            const size_t at = text.find(delimiter, start);
            // Empty pieces are kept: "a,,b" gives three items, and "a," gives "a" and an empty
            // one, as start may equal the text size here.
            Add(std::string(
                text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
            if (at == std::string_view::npos)
                return;
            start = at + 1;
        }
    }
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    while (i < text.size()) {
        std::string item;
        if (text[i] == quoteChar) {
            ++i;
            while (i < text.size()) {
                if (text[i] == quoteChar) {
                    // A doubled quote stands for one quote inside the item, so "x""y" in quotes
                    // reads as x"y. A single one closes the item; without a closing quote the item
                    // runs to the end of the text.
                    if (i + 1 < text.size() && text[i + 1] == quoteChar) {
                        item += quoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && !blank(text[i]) && text[i] != delimiter)
                item += text[i++];
        }
        Add(std::move(item));
        // Blanks around a delimiter are swallowed with it, so "a , b" gives two items, just as "a
        // b" does.
        while (i < text.size() && blank(text[i]))
            ++i;
        if (i < text.size() && text[i] == delimiter) {
            ++i;
            // A delimiter at the very end stands for one more, empty item.
            if (i == text.size())
                Add(std::string());
            while (i < text.size() && blank(text[i]))
                ++i;
        }
    }
}

std::string TStringList::DelimitedText() const {
    return WriteDelimited(Delimiter, QuoteChar, StrictDelimiter);
}

void TStringList::SetDelimitedText(std::string_view text) {
    ReadDelimited(text, Delimiter, QuoteChar, StrictDelimiter);
}

std::string TStringList::CommaText() const {
    return WriteDelimited(',', '"', false);
}

void TStringList::SetCommaText(std::string_view text) {
    ReadDelimited(text, ',', '"', false);
}

} // namespace sys
