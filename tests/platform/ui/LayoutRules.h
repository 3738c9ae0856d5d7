// The rules a finished window keeps, checked on a shown form: every
// caption (label, button, check box, radio button, group-box title, grid
// column header) whole in the control's own font, every captioned control
// tall enough for an accented capital, and no two sibling controls of one
// parent on top of each other or outside their parent, and no two captions
// of one line so close that they read as one. Controls placed on
// purpose inside another (a panel's or group box's contents, the pages of a
// page control) are measured against their own siblings only. A label that
// shows a field's value is not measured: its text is data, not a caption.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QWidget>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Forms.h"

namespace tvl::ui::test {

namespace layout_detail {

inline std::string Text(const QString& Value) {
  return Value.toStdString();
}

inline std::string Describe(const TControl& Control, const QString& Caption) {
  std::string Out = QString::fromStdU16String(Control.Name()).toStdString();
  if (!Caption.isEmpty()) Out += " \"" + Text(Caption) + "\"";
  return Out;
}

// Without the mnemonic marks, as the control draws it.
inline QString Shown(QString Caption) {
  Caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  Caption.remove(QChar(u'&'));
  Caption.replace(QChar(1), QChar(u'&'));
  return Caption;
}

// The height a line of Caption takes with its accents.
inline int LineHeight(const QFontMetrics& Metrics, const QString& Caption) {
  return std::max(Metrics.height(), Metrics.tightBoundingRect(Caption).height());
}

inline void CheckCaption(const TControl& Control, std::vector<std::string>& Out) {
  QWidget* W = Control.Handle();
  const QFontMetrics Metrics = W->fontMetrics();
  auto Narrow = [&](const QString& Caption, int Have, int Need) {
    Out.push_back(Describe(Control, Caption) + " is narrower than its text (" +
                  std::to_string(Have) + " < " + std::to_string(Need) + " px)");
  };
  auto Low = [&](const QString& Caption, int Have, int Need) {
    Out.push_back(Describe(Control, Caption) + " is too low for its text (" + std::to_string(Have) +
                  " < " + std::to_string(Need) + " px)");
  };
  if (auto* Label = qobject_cast<QLabel*>(W)) {
    if (dynamic_cast<const TDBText*>(&Control) != nullptr) return;
    if (Label->text().isEmpty() || Label->wordWrap()) return;
    const QString Caption = Label->text();
    const QRect Room = Label->contentsRect();
    const int Need =
        Metrics.horizontalAdvance(Caption) + 2 * Label->margin() + std::max(0, Label->indent());
    if (Room.width() < Need) Narrow(Caption, Room.width(), Need);
    if (Room.height() < LineHeight(Metrics, Caption))
      Low(Caption, Room.height(), LineHeight(Metrics, Caption));
    return;
  }
  if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
    const QString Caption = Shown(Button->text());
    if (Caption.isEmpty()) return;
    int Need = Metrics.horizontalAdvance(Caption);
    int Tall = LineHeight(Metrics, Caption);
    if (qobject_cast<QCheckBox*>(W) != nullptr || qobject_cast<QRadioButton*>(W) != nullptr) {
      // The indicator and its gap come before the text.
      const bool Check = qobject_cast<QCheckBox*>(W) != nullptr;
      Need +=
          W->style()->pixelMetric(
              Check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, W) +
          W->style()->pixelMetric(
              Check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr,
              W);
    } else {
      // The frame on both sides.
      const int Frame = 2 * W->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, W);
      Need += Frame;
      Tall += Frame;
    }
    if (W->width() < Need) Narrow(Caption, W->width(), Need);
    if (W->height() < Tall) Low(Caption, W->height(), Tall);
    return;
  }
  if (auto* Box = qobject_cast<QGroupBox*>(W)) {
    const QString Caption = Shown(Box->title());
    if (Caption.isEmpty()) return;
    QStyleOptionGroupBox Option;
    Option.initFrom(Box);
    Option.text = Box->title();
    Option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect Title =
        Box->style()->subControlRect(QStyle::CC_GroupBox, &Option, QStyle::SC_GroupBoxLabel, Box);
    const int Need = Metrics.horizontalAdvance(Caption);
    if (Title.left() + Need > Box->width()) Narrow(Caption, Box->width() - Title.left(), Need);
    // The title's ink, accents included, from where the style puts its line.
    const int InkTop = Title.top() + Metrics.ascent() + Metrics.tightBoundingRect(Caption).top();
    if (InkTop < 0) Low(Caption, Box->height(), Box->height() - InkTop);
    return;
  }
  // A data grid's handle holds its table view.
  auto* Grid = dynamic_cast<const TDBGrid*>(&Control);
  if (auto* View = Grid != nullptr ? Grid->View() : qobject_cast<QTableView*>(W)) {
    const QHeaderView* Header = View->horizontalHeader();
    if (Header->isHidden()) return;
    // Titles print bold in the header.
    QFont Bold = Header->font();
    Bold.setBold(true);
    const QFontMetrics HeaderMetrics(Bold);
    const int Margin = 2 * Header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, Header);
    for (int I = 0; I < Header->count(); ++I) {
      if (Header->isSectionHidden(I)) continue;
      const QString Caption =
          View->model()->headerData(I, Qt::Horizontal, Qt::DisplayRole).toString();
      const int Need = HeaderMetrics.horizontalAdvance(Caption) + Margin;
      if (Header->sectionSize(I) < Need)
        Out.push_back(Describe(Control, Caption) + " column " + std::to_string(I) +
                      " is narrower than its header (" + std::to_string(Header->sectionSize(I)) +
                      " < " + std::to_string(Need) + " px)");
    }
  }
}

inline QString CaptionOf(const TControl& Control) {
  QWidget* W = Control.Handle();
  if (auto* Label = qobject_cast<QLabel*>(W)) return Label->text();
  if (auto* Button = qobject_cast<QAbstractButton*>(W)) return Shown(Button->text());
  if (auto* Box = qobject_cast<QGroupBox*>(W)) return Box->title();
  return {};
}

// Where a caption label's text begins and ends in its parent, or nothing
// for a control that is not one. A count ("12") is data that follows its
// caption, as "Tárolt rekordok száma 12" is meant to read.
inline std::pair<int, int> TextSpan(const TControl& Control) {
  auto* Label = qobject_cast<QLabel*>(Control.Handle());
  if (Label == nullptr || dynamic_cast<const TDBText*>(&Control) != nullptr ||
      Label->text().isEmpty() || Label->wordWrap())
    return {0, 0};
  bool Number = false;
  Label->text().toLongLong(&Number);
  if (Number) return {0, 0};
  const QRect Room = Label->contentsRect().translated(Label->geometry().topLeft());
  const int Width = Label->fontMetrics().horizontalAdvance(Label->text());
  if (Label->alignment() & Qt::AlignRight) return {Room.right() + 1 - Width, Room.right() + 1};
  if (Label->alignment() & Qt::AlignHCenter) {
    const int Left = Room.left() + (Room.width() - Width) / 2;
    return {Left, Left + Width};
  }
  return {Room.left(), Room.left() + Width};
}

}  // namespace layout_detail

// What breaks the rules among the controls of Form that are visible now,
// each naming the control; empty when none does.
inline std::vector<std::string> LayoutBreaches(const TForm& Form) {
  using namespace layout_detail;
  std::vector<std::string> Out;
  std::map<const TControl*, std::vector<const TControl*>> Siblings;
  QWidget* Window = Form.Dialog();
  for (const TControl* Control : Form.TabOrderList()) {
    // A control of no size shows nothing (a picture control before its
    // picture).
    if (!Control->Handle()->isVisibleTo(Window) || Control->Handle()->geometry().isEmpty())
      continue;
    CheckCaption(*Control, Out);
    Siblings[Control->Parent()].push_back(Control);
  }
  for (const auto& [Parent, Children] : Siblings) {
    for (size_t I = 0; I < Children.size(); ++I) {
      const QRect A = Children[I]->Handle()->geometry();
      if (QWidget* Holder = Children[I]->Handle()->parentWidget()) {
        if (!QRect(QPoint(0, 0), Holder->size()).contains(A))
          Out.push_back(Describe(*Children[I], CaptionOf(*Children[I])) + " at " +
                        std::to_string(A.left()) + "," + std::to_string(A.top()) + " size " +
                        std::to_string(A.width()) + "x" + std::to_string(A.height()) +
                        " reaches outside its parent of " + std::to_string(Holder->width()) + "x" +
                        std::to_string(Holder->height()));
      }
      for (size_t J = I + 1; J < Children.size(); ++J) {
        const QRect B = Children[J]->Handle()->geometry();
        if (A.intersects(B))
          Out.push_back(Describe(*Children[I], CaptionOf(*Children[I])) + " overlaps " +
                        Describe(*Children[J], CaptionOf(*Children[J])));
        // Two captions on one line with hardly a blank between them read
        // as one ("Terv. követk. karbantartás Tárolt rekordok száma").
        const auto [LeftA, RightA] = TextSpan(*Children[I]);
        const auto [LeftB, RightB] = TextSpan(*Children[J]);
        const bool OneLine = A.top() < B.bottom() && B.top() < A.bottom();
        const int Blank = 2 * Children[I]->Handle()->fontMetrics().horizontalAdvance(QChar(u' '));
        const int Gap = std::max(LeftB - RightA, LeftA - RightB);
        if (RightA > LeftA && RightB > LeftB && OneLine && Gap >= 0 && Gap < Blank)
          Out.push_back(Describe(*Children[I], CaptionOf(*Children[I])) + " and " +
                        Describe(*Children[J], CaptionOf(*Children[J])) +
                        " read as one: " + std::to_string(Gap) + " px between them");
      }
    }
  }
  return Out;
}

}  // namespace tvl::ui::test
