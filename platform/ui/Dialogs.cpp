/*
 * Shows modal message, file, colour and printer setup dialogs and hands back the user's answer.
 * Where the application has a UI script, the script answers in the dialog's place and no window is
 * made. Otherwise a Qt dialog is built over the active form and run inside a TNestedLoop. The file
 * and colour dialogs write the choice into their own fields after an accepted run, so a cancel
 * leaves the earlier values standing.
 */
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPushButton>
#include <QStringList>

#include <cstdio>

#include "platform/ui/Forms.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiScript.h"

namespace tvl::ui {

using detail::Q;
using detail::U;

namespace {

// The window of the form on top, as the parent of a dialog.
QWidget* DialogParent() {
  TForm* Form = Application().ActiveForm();
  return Form != nullptr ? Form->Dialog() : nullptr;
}

}  // namespace

int ExecuteMessageBox(std::u16string_view Text, std::u16string_view Caption, int Flags) {
  if (TUiScript* Script = Application().Script()) return Script->AnswerBox(Text, Caption, Flags);
  // The low four bits of Flags choose the buttons; anything but MB_YESNO there gives a lone OK.
  bool YesNo = (Flags & 0xF) == MB_YESNO;
  if (QApplication::instance() == nullptr) {
    // No window system yet: the message still reaches the user.
    std::fprintf(stderr, "%s: %s\n", Q(Caption).toUtf8().constData(), Q(Text).toUtf8().constData());
    return YesNo ? IDNO : IDOK;
  }
  QMessageBox Box(QMessageBox::NoIcon, Q(Caption), Q(Text),
                  YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, DialogParent());
  // Left to itself Qt guesses the format, and a text that looks like HTML would be shown as
  // markup.
  Box.setTextFormat(Qt::PlainText);
  Box.setDefaultButton(YesNo ? QMessageBox::Yes : QMessageBox::Ok);
  if (YesNo) {
    Box.button(QMessageBox::Yes)->setText(QStringLiteral("&Igen"));
    Box.button(QMessageBox::No)->setText(QStringLiteral("&Nem"));
  }
  int Answer;
  {
    TNestedLoop Nested;
    Answer = Box.exec();
  }
  switch (Answer) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Ok:
      return IDOK;
    default:
      // Closed by the window system: as the box's cancel (No, or OK).
      return YesNo ? IDNO : IDOK;
  }
}

void ShowMessage(std::u16string_view Text) {
  Application().MessageBox(Text, Application().Title(), MB_OK);
}

std::u16string QtFileFilter(std::u16string_view Filter) {
  std::u16string Result;
  size_t Pos = 0;
  while (Pos < Filter.size()) {
    size_t Bar = Filter.find(u'|', Pos);
    std::u16string_view Name =
        Filter.substr(Pos, Bar == std::u16string_view::npos ? Bar : Bar - Pos);
    std::u16string Pattern;
    if (Bar != std::u16string_view::npos) {
      size_t End = Filter.find(u'|', Bar + 1);
      Pattern = Filter.substr(Bar + 1, End == std::u16string_view::npos ? End : End - Bar - 1);
      Pos = End == std::u16string_view::npos ? Filter.size() : End + 1;
    } else {
      Pos = Filter.size();
    }
    for (char16_t& C : Pattern) {
      if (C == u';') C = u' ';
    }
    if (!Result.empty()) Result += u";;";
    Result += Name;
    Result += u" (";
    Result += Pattern;
    Result += u")";
  }
  return Result;
}

TFileDialog::TFileDialog(TComponent& AOwner, std::u16string_view AName, TFileDialogKind AKind)
    : TComponent(&AOwner, AName), FKind(AKind) {}

bool TFileDialog::Execute() {
  if (TUiScript* Script = Application().Script()) return Script->AnswerFileDialog(*this);
  QFileDialog Dialog(DialogParent(), Q(Title), Q(InitialDir));
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  // An existing file is accepted without a question, so a caller that saves has to ask before
  // overwriting.
  Dialog.setOption(QFileDialog::DontConfirmOverwrite);
  Dialog.setAcceptMode(FKind == TFileDialogKind::Save ? QFileDialog::AcceptSave
                                                      : QFileDialog::AcceptOpen);
  Dialog.setFileMode(QFileDialog::AnyFile);
  QStringList Filters = Q(QtFileFilter(Filter)).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
  Dialog.setNameFilters(Filters);
  // FilterIndex counts from 1; a value outside the list leaves the choice of filter to Qt.
  if (FilterIndex >= 1 && FilterIndex <= Filters.size())
    Dialog.selectNameFilter(Filters[FilterIndex - 1]);
  if (!DefaultExt.empty()) Dialog.setDefaultSuffix(Q(DefaultExt));
  if (!FileName.empty()) Dialog.selectFile(Q(FileName));
  int Result;
  {
    TNestedLoop Nested;
    Result = Dialog.exec();
  }
  if (Result != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
  FileName = U(QDir::toNativeSeparators(Dialog.selectedFiles().front()));
  // Back to counting from 1: the second filter is found at 1 and stored as 2, and one not in the
  // list (-1) becomes 0.
  FilterIndex = static_cast<int>(Filters.indexOf(Dialog.selectedNameFilter())) + 1;
  return true;
}

bool TColorDialog::Execute() {
  if (TUiScript* Script = Application().Script()) return Script->AnswerColorDialog(Color);
  QColor Chosen;
  {
    TNestedLoop Nested;
    Chosen = QColorDialog::getColor(detail::ToQColor(Color), DialogParent(), QString(),
                                    QColorDialog::DontUseNativeDialog);
  }
  // Qt reports a cancel as an invalid colour.
  if (!Chosen.isValid()) return false;
  Color = detail::FromQColor(Chosen);
  return true;
}

bool TPrinterSetupDialog::Execute() {
  if (TUiScript* Script = Application().Script()) return Script->AnswerPrinterSetup();
  // The dialog works on the shared printer itself, so accepted settings stay there for later users
  // of it.
  QPageSetupDialog Dialog(&SharedPrinter(), DialogParent());
  TNestedLoop Nested;
  return Dialog.exec() == QDialog::Accepted;
}

}  // namespace tvl::ui
