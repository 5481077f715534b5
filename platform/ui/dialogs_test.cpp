/*
 * Checks the default answer of message boxes, the scripted dialogs and the file-name helpers. The
 * scripted dialogs are driven by a queue: a test queues answers, files or a cancel, makes the
 * call, then reads the result and the record of what was shown. Boxes and file dialogs land in the
 * same record, so its indices count both.
 */
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/errors.h"

namespace kv::ui {
namespace {

TEST(MessageBox, DefaultButtonFollowsTheStyle) {
  struct {
    int32_t style;
    int32_t expected;
  } cases[] = {
      {mb::kOkOnly, mb::kOk},
      {mb::kOkOnly | mb::kCritical, mb::kOk},
      {mb::kYesNo, mb::kYes},
      {276, mb::kNo},  // Yes/No, critical icon, second button default
      {mb::kYesNoCancel | mb::kDefaultButton3, mb::kCancel},
      {mb::kOkCancel | mb::kDefaultButton3, mb::kCancel},  // no third button: the last one
  };
  for (auto& c : cases) EXPECT_EQ(mb::defaultAnswer(c.style), c.expected) << c.style;
  EXPECT_EQ(mb::icon(276), mb::kCritical);
  EXPECT_EQ(mb::icon(mb::kInformation | mb::kYesNo), mb::kInformation);
}

TEST(ScriptedDialogs, AnswersFromTheQueueAndRecordsEveryBox) {
  ScriptedDialogs d;
  d.queueAnswer(mb::kYes);
  // The OK box uses this answer up while rejecting it, so nothing is left for the third box, which
  // falls back to its default.
  d.queueAnswer(mb::kYes);  // offered by no OK box
  EXPECT_EQ(d.msgBox("Ignore future errors?", 276, "WARNING!"), mb::kYes);
  EXPECT_EQ(d.msgBox("Done", mb::kOkOnly, "kvChem"), mb::kOk);
  EXPECT_EQ(d.msgBox("Again?", 276, "WARNING!"), mb::kNo) << "nothing queued: default button";
  auto shown = d.takeShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Ignore future errors?");
  EXPECT_EQ(shown[0].title, "WARNING!");
  EXPECT_EQ(shown[0].style, 276);
  EXPECT_TRUE(shown[0].answerWasQueued);
  EXPECT_EQ(shown[1].rejectedAnswer, "yes");
  EXPECT_FALSE(shown[2].answerWasQueued);
  EXPECT_TRUE(d.shown().empty());
}

TEST(ScriptedDialogs, CancelRaisesTheCancelErrorOnlyWhenAsked) {
  ScriptedDialogs d;
  FileDialogOptions o;
  o.title = "Open chem File";
  // With an empty queue and cancelError off, the call reports no error; the same dialog reports
  // one below once the option is on.
  EXPECT_EQ(d.showOpen(o).error, 0);
  o.cancelError = true;
  d.queueFileCancel();
  FileDialogResult r = d.showOpen(o);
  EXPECT_EQ(r.error, err::kDialogCancelled);
  EXPECT_TRUE(r.cancelled());
  EXPECT_EQ(d.shown().back().text, "Open chem File");
}

TEST(ScriptedDialogs, ChosenFilesFollowTheDialogsRules) {
  fs::TempDir dir;
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("old.dfi"), "x"));
  ScriptedDialogs d;
  FileDialogOptions save;
  save.initDir = dir.path();
  save.defaultExt = "*.DFI";
  save.cancelError = true;
  save.overwritePrompt = true;

  // The name is placed in initDir and gains the extension with the pattern's star dropped. No such
  // file exists, so no overwrite question uses up an answer.
  d.queueFile("fresh");
  EXPECT_EQ(d.showSave(save).fileName, dir.file("fresh.DFI")) << "relative, no extension";

  d.queueFile(dir.file("old.dfi"));
  d.queueAnswer(mb::kNo);
  EXPECT_EQ(d.showSave(save).error, err::kDialogCancelled) << "declined the overwrite";
  d.queueFile(dir.file("old.dfi"));
  d.queueAnswer(mb::kYes);
  EXPECT_EQ(d.showSave(save).fileName, dir.file("old.dfi"));
  auto shown = d.takeShown();
  // One entry for the first save, then two for each save over old.dfi: the file dialog and its
  // overwrite question. Index 2 is therefore the first question.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[2].text, "old.dfi already exists.\nDo you want to replace it?");

  FileDialogOptions open;
  open.fileMustExist = true;
  open.cancelError = true;
  d.queueFile(dir.file("missing.chem"));
  EXPECT_EQ(d.showOpen(open).error, err::kDialogCancelled);
  open.fileMustExist = false;
  d.queueFile(dir.file("missing.chem"));
  EXPECT_EQ(d.showOpen(open).fileName, dir.file("missing.chem")) << "a new name may be typed";
}

TEST(FileFilter, ParsesDescriptionsAndPatterns) {
  // Bars separate descriptions from patterns in turn, and semicolons split one pattern list, so
  // four parts give two filters.
  auto f = parseFilter("Chem Files(*.chem)|*.chem|All Files (*.*)|*.*;*");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].description, "Chem Files(*.chem)");
  EXPECT_EQ(f[0].patterns, std::vector<std::string>{"*.chem"});
  EXPECT_EQ(f[1].patterns, (std::vector<std::string>{"*.*", "*"}));
  EXPECT_TRUE(parseFilter("").empty());
}

TEST(FileFilter, DefaultExtensionOnlyForNamesWithout) {
  EXPECT_EQ(withDefaultExtension("/a/b", "*.DFI"), "/a/b.DFI");
  EXPECT_EQ(withDefaultExtension("/a/b.dfi", "*.DFI"), "/a/b.dfi");
  // The dot in the directory name does not count as an extension.
  EXPECT_EQ(withDefaultExtension("/a.d/b", ".rom"), "/a.d/b.rom");
  EXPECT_EQ(withDefaultExtension("/a/b", ""), "/a/b");
}

}  // namespace
}  // namespace kv::ui
