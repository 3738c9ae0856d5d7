/*
 * Holds the steps the scrapping windows share: appending a row to the log, swapping a table's
 * filter for a while, writing a motor's export block and showing progress. The functions work on
 * the tables and controls handed to them; only TKeptFilter carries state, from Replace to the
 * matching Restore.
 */
#include "app/service/ScrapCommon.h"

#include "app/motors/MotorExport.h"
#include "app/service/ServiceWindow.h"
#include "app/shell/ShellUtils.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using tvl::db::TDataSet;

void AppendScrapLog(TDataSet& ScrapLog, const TScrapLogRow& Row) {
  ScrapLog.Append();
  try {
    ScrapLog.FieldByName(u"SDAT").SetAsString(TodayText());
    ScrapLog.FieldByName(u"FELTA").SetAsString(Row.FeltA);
    ScrapLog.FieldByName(u"FELTB").SetAsString(Row.FeltB);
    ScrapLog.FieldByName(u"FELTC").SetAsString(Row.FeltC);
    ScrapLog.FieldByName(u"EXPALL").SetAsString(Row.ExportFile);
    ScrapLog.FieldByName(u"DB").SetAsInteger(Row.Count);
    // Price and Individual are written only when they have a value; otherwise the new row's column
    // is left untouched.
    if (Row.Price) ScrapLog.FieldByName(u"AR").SetAsInteger(*Row.Price);
    if (Row.Individual) ScrapLog.FieldByName(u"EGYEDI").SetAsBoolean(*Row.Individual);
    ScrapLog.Post();
  } catch (...) {
    // Cancels only while the row is still pending, then passes the error on to the caller.
    if (ScrapLog.State() != tvl::db::TDataSetState::dsBrowse) ScrapLog.Cancel();
    throw;
  }
}

void TKeptFilter::Replace(TDataSet& Table, std::u16string_view Filter) {
  // Text and switch are saved before either is changed. A second Replace without a Restore between
  // them would overwrite the saved values with the temporary filter.
  FText = Table.Filter();
  FOn = Table.Filtered();
  Table.SetFilterText(Filter);
  Table.SetFiltered(true);
}

void TKeptFilter::Restore(TDataSet& Table) const {
  Table.SetFilterText(FText);
  Table.SetFiltered(FOn);
}

void WriteScrapExportBlock(TExportWriter& Writer, TDataSet& Motor, TDataSet& Stator,
                           TDataSet& Rotor) {
  WriteMotorBlock(Writer, Motor, Stator, Rotor, {.NotesWidth = 0, .BlankCoilRow = true});
}

void ShowScrapProgress(tvl::ui::TLabel& CountLabel, int64_t Count, tvl::ui::TLabel& Percent,
                       tvl::ui::TProgressBar& Bar, int32_t Done, int32_t Whole) {
  CountLabel.SetCaption(tvl::db::IntToStr(Count));
  Percent.SetCaption(PercentText(Done, Whole));
  Bar.SetPosition(Done);
  // Repainting directly makes the new values visible even in a loop that handles no messages, such
  // as the undo and delete run.
  CountLabel.Repaint();
  Percent.Repaint();
  Bar.Repaint();
}

}  // namespace tvl::app::service
