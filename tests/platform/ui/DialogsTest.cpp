// The dialog service and its scripted stand-in, file dialogs and their filters.
#include "platform/fmx/ui/Dialogs.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <memory>

using namespace fmx;

namespace {
// Puts a scripted service in place of the shared one for each test and restores the former one in
// TearDown, which runs even after a failed assertion. The script is held here as well, so the
// tests can queue answers and read back what was shown.
struct Scripted : ::testing::Test {
    std::shared_ptr<TScriptedDialogService> script = std::make_shared<TScriptedDialogService>();
    std::shared_ptr<IDialogService> previous;
    void SetUp() override { previous = SetDialogService(script); }
    void TearDown() override { SetDialogService(previous); }
};
} // namespace

TEST_F(Scripted, AnswersInOrderAndRecordsWhatWasShown) {
    // Answers are used up in the order they are queued, one per question. ShowMessage asks nothing
    // and takes none, so mrNo is still waiting for MessageDlg.
    script->AnswerMessageDialog(mrNo);
    script->AnswerInputQuery(std::vector<std::string>{"texture0"});
    script->AnswerInputQuery(std::nullopt);

    ShowMessage("Shader successfully stored.");
    EXPECT_EQ(MessageDlg("lost?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                         TMsgDlgBtn::mbYes),
              mrNo);
    std::string name = "offered";
    EXPECT_TRUE(InputQuery("Please give this texture a name...", "Name", name));
    EXPECT_EQ(name, "texture0");
    // The empty answer stands for a cancelled query: the result is false and the variable keeps
    // "texture0".
    EXPECT_FALSE(InputQuery("again", "Name", name));
    EXPECT_EQ(name, "texture0");

    const auto &shown = script->Shown();
    ASSERT_EQ(shown.size(), 4u);
    // Messages holds the ShowMessage text but not the MessageDlg question, while Shown has an
    // entry for all four calls.
    EXPECT_EQ(script->Messages(), std::vector<std::string>{"Shader successfully stored."});
    EXPECT_EQ(shown[1].DefaultButton, TMsgDlgBtn::mbYes);
    EXPECT_TRUE(shown[1].Buttons.Contains(TMsgDlgBtn::mbNo));
    EXPECT_EQ(shown[2].Prompts, std::vector<std::string>{"Name"});
    // The request is recorded with the value offered at the time of asking, not with the answer
    // that later replaced it.
    EXPECT_EQ(shown[2].Values, std::vector<std::string>{"offered"});
    EXPECT_EQ(script->PendingAnswers(), 0);
}

TEST_F(Scripted, AMissingOrMismatchedAnswerIsAnError) {
    // Nothing has been queued, so the question raises an error instead of falling back to the
    // default button. A test cannot pass on an answer it did not script.
    EXPECT_THROW(MessageDlg("q", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes}, TMsgDlgBtn::mbYes),
                 EDialogScriptError);
    // An answer is waiting here, but it is of the wrong kind: a file answer does not serve an
    // input query.
    script->AnswerFileDialog("/tmp/x");
    std::string v;
    EXPECT_THROW(InputQuery("c", "p", v), EDialogScriptError);
}

TEST_F(Scripted, SaveDialogPassesItsSettingsAndAddsTheDefaultExtension) {
    TSaveDialog dialog(nullptr);
    dialog.Title = "Select your destination ...";
    dialog.Filter = "Velmora 3D Shader Project (*.v3ds)|*.v3ds";
    // The extension is given as a mask. Its star is dropped when it is added, so "test" becomes
    // "test.v3ds"; "keep.txt" already has an extension and is left alone.
    dialog.DefaultExt = "*.v3ds";
    dialog.InitialDir = "/home/u/shaders";
    script->AnswerFileDialog("/home/u/shaders/test");
    script->AnswerFileDialog("/home/u/shaders/keep.txt");
    script->AnswerFileDialog(std::nullopt);

    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/home/u/shaders/test.v3ds");
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/home/u/shaders/keep.txt");
    // Cancelling returns false and keeps the file name of the last accepted run.
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/home/u/shaders/keep.txt");

    const auto &request = script->Shown()[0].File;
    EXPECT_TRUE(request.Save);
    EXPECT_EQ(request.Title, "Select your destination ...");
    EXPECT_EQ(request.InitialDir, "/home/u/shaders");
    EXPECT_EQ(request.DefaultExt, "*.v3ds");
}

// A plain TEST without the Scripted fixture, so it uses the default service. It depends on other
// tests having put that service back.
TEST(DefaultDialogService, LogsMessagesAndCancelsQuestions) {
    LogCapture log;
    ShowMessage("The program has failed to start: x");
    EXPECT_TRUE(log.Contains("The program has failed to start: x"));
    // The default button is mbYes, yet the answer is mrCancel: with nobody to ask, a question is
    // not taken as agreed.
    EXPECT_EQ(MessageDlg("q", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes}, TMsgDlgBtn::mbYes), mrCancel);
    TOpenDialog open(nullptr);
    EXPECT_FALSE(open.Execute());
}

TEST(FileFilter, EntriesAndMasks) {
    // Captions and masks alternate between bars, and a semicolon separates the masks of one entry.
    // The masks in brackets are part of the caption and are not read as patterns.
    const auto entries = ParseFilter(
        "All Types (*.jpeg, *.jpg, *.png)|*.jpeg;*.jpg;*.png|JPEG-Image (*.jpeg, *.jpg)|*.jpeg;*.jpg|"
        "PNG-Image (*.png)|*.png");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Caption, "All Types (*.jpeg, *.jpg, *.png)");
    EXPECT_EQ(entries[0].Patterns, (std::vector<std::string>{"*.jpeg", "*.jpg", "*.png"}));
    EXPECT_EQ(entries[2].Patterns, std::vector<std::string>{"*.png"});
    EXPECT_TRUE(ParseFilter("").empty());
    // A caption without a mask part gets "*", so such an entry matches any name.
    EXPECT_EQ(ParseFilter("Anything")[0].Patterns, std::vector<std::string>{"*"});

    struct Case {
        const char *name, *mask;
        bool match;
    };
    // Case is ignored and the mask has to cover the whole name, so "*.jpg" does not match
    // "posx.jpg.bak". A question mark takes exactly one character. "*.*" also accepts a name
    // without a dot, as is usual for file masks, and an empty mask does not match "a".
    const Case cases[] = {
        {"posx.JPG", "*.jpg", true},
        {"posx.jpg.bak", "*.jpg", false},
        {"a.v3ds", "*.v3ds", true},
        {"noext", "*.*", true},
        {"abc", "a?c", true},
        {"abbc", "a?c", false},
        {"x.tar.gz", "*.*.gz", true},
        {"", "*", true},
        {"a", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}
