// The string list's text rules, sorting with its duplicate policy, and delimited text.
#include "platform/sys/StringList.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

using sys::TDuplicates;
using sys::TStringList;

namespace {

// Splits through SetText and returns the items by value, since the list itself ends with the call.
std::vector<std::string> Lines(std::string_view text) {
    TStringList list;
    list.SetText(text);
    return list.Items();
}

// A break ends a line rather than separating two: a lone CR LF gives one empty line, while the
// empty text gives none. CR LF counts as one break, so it must be matched before a single CR.
TEST(StringList, SplitsTextAtEveryKindOfBreak) {
    using V = std::vector<std::string>;
    const struct {
        const char *text;
        V lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}}, // a trailing break adds no empty line
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"\r\n", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR are two breaks
        {"a\r\n\r\n", {"a", ""}},
        {"\n\n", {"", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Lines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.SetText("void f(){\n\n}");
    // The input has no final break, but Text() adds one. Reading the result back still gives the
    // same three items, because a trailing break starts no new line.
    EXPECT_EQ(list.Text(), "void f(){\r\n\r\n}\r\n");
    TStringList again;
    again.SetText(list.Text());
    EXPECT_EQ(again.Items(), list.Items());
}

TEST(StringList, IndexOfIgnoresAsciiCaseUnlessCaseSensitive) {
    TStringList list;
    list.Add("GL_ARB_shader");
    list.Add("Gl_Ext_Foo");
    EXPECT_EQ(list.IndexOf("gl_ext_foo"), 1);
    EXPECT_EQ(list.IndexOf("missing"), -1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("gl_ext_foo"), -1);
    EXPECT_EQ(list.IndexOf("Gl_Ext_Foo"), 1);
}

TEST(StringList, SortedListKeepsOrderAndAppliesDuplicatePolicy) {
    TStringList list;
    list.Add("delta");
    list.Add("Alpha");
    list.Add("charlie");
    list.SetSorted(true);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Alpha", "charlie", "delta"}));
    // The order ignores case, so Bravo goes between Alpha and charlie and Add returns that
    // position, 1.
    EXPECT_EQ(list.Add("Bravo"), 1);
    EXPECT_EQ(list.Add("ALPHA"), 0); // dupIgnore: the index of the one already there
    EXPECT_EQ(list.Count(), 4);
    int index = -1;
    EXPECT_TRUE(list.Find("CHARLIE", index));
    EXPECT_EQ(index, 2);
    // A failed Find still sets the index, to the place where the text would be inserted: echo
    // sorts after all four items, hence 4.
    EXPECT_FALSE(list.Find("echo", index));
    EXPECT_EQ(index, 4);

    list.SetDuplicates(TDuplicates::dupError);
    try {
        // The policy is checked before anything is stored, so the count is still 4 after the
        // throw.
        list.Add("delta");
        FAIL() << "no error";
    } catch (const sys::EListError &e) {
        EXPECT_STREQ(e.what(), "Duplicates not allowed");
    }
    EXPECT_EQ(list.Count(), 4);
    list.SetDuplicates(TDuplicates::dupAccept);
    // Delta equals delta when case is ignored, so this is a true duplicate, and it is now stored
    // as a fifth item.
    list.Add("Delta");
    EXPECT_EQ(list.Count(), 5);

    // Writing at a chosen position could break the order, so a sorted list refuses it even when
    // the index is valid.
    EXPECT_THROW(list.Insert(0, "x"), sys::EListError);
    EXPECT_THROW(list.SetStrings(0, "x"), sys::EListError);
}

TEST(StringList, IndexErrors) {
    TStringList list;
    list.Add("a");
    EXPECT_THROW(list[1], sys::EListError);
    EXPECT_THROW(list[-1], sys::EListError);
    EXPECT_THROW(list.Delete(1), sys::EListError);
    // Insert takes an index up to and including the count, where it appends: with one item, 1 is
    // accepted and 2 is not. Delete and the subscript need an index below the count.
    EXPECT_THROW(list.Insert(2, "b"), sys::EListError);
    list.Insert(1, "b");
    list.Exchange(0, 1);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"b", "a"}));
    // The list is both source and target here, and must double just once, from two items to four.
    list.AddStrings(list);
    EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, DelimitedText) {
    TStringList list;
    // Outside quotes a blank also separates items, so d stands apart without a comma. A doubled
    // quote inside quotes is one quote character, and the trailing comma adds an empty last item.
    list.SetCommaText("a, \"b c\",\"say \"\"hi\"\"\" d,");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b c", "say \"hi\"", "d", ""}));
    EXPECT_EQ(list.CommaText(), "a,\"b c\",\"say \"\"hi\"\"\",d,");

    // Strict blank-delimited lists, as for extension strings: quotes are ordinary characters.
    TStringList strict;
    strict.Delimiter = ' ';
    strict.StrictDelimiter = true;
    strict.SetDelimitedText("GL_A \"GL_B\" GL_C");
    EXPECT_EQ(strict.Items(), (std::vector<std::string>{"GL_A", "\"GL_B\"", "GL_C"}));
    EXPECT_EQ(strict.DelimitedText(), "GL_A \"GL_B\" GL_C");
    strict.SetDelimitedText("");
    EXPECT_EQ(strict.Count(), 0);

    TStringList single;
    single.Add("");
    // A lone empty item is written as a pair of quotes, which keeps it distinct from a list with
    // no items.
    EXPECT_EQ(single.CommaText(), "\"\"");
}

} // namespace
