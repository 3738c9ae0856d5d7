// TTdbQuery: the data set that runs one SQL statement through the engine's
// statement routines (TdbEngStmt.h). A statement that returns rows is
// opened like a table and read through its result table; any other runs
// with ExecSQL. Parameters are written ":name" in the text, kept in Params
// and bound by name as text before every execution:
//   NULL          empty text, length -1
//   integers      decimal
//   floats        up to 15 significant digits, "." (dwFloatToTrimmedStr)
//   dates         "dd.mm.yyyy"; times "hh:nn:ss.zzz"; date-times
//                 "d.m.yyyy_hh:nn:ss.zzz" (a value without fraction is a
//                 date, one without days a time, unless the type says)
//   booleans      "true", "false"
//   blobs         the text's characters as bytes
// A master data source gives the parameters no value was bound to the
// value of its field of the same name; the query reopens when the master
// moves.
//
// Opening or executing without an explicit Prepare prepares for the one
// call and drops the statement afterwards (an opened result table stays);
// after Prepare the statement stays until UnPrepare, a text change or
// closing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbDataSet.h"
#include "platform/dataset/Classes.h"
#include "platform/dataset/Params.h"

namespace tdb::components {

class TTdbQuery;

// The link of a query to its master data source.
class TQueryDataLink : public tvl::db::TDataLink {
 public:
  explicit TQueryDataLink(TTdbQuery& Query) : FQuery(Query) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(tvl::db::TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TTdbQuery& FQuery;
};

class TTdbQuery : public TTdbDataSet {
 public:
  explicit TTdbQuery(tvl::db::TComponent* AOwner);
  ~TTdbQuery() override;

  bool Local() const { return FLocal; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  bool RequestStable() const { return FRequestStable; }
  void SetRequestStable(bool Value) { FRequestStable = Value; }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value) { FUniDirectional = Value; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool Prepared() const { return FPrepared; }
  // The rows the last execution wrote; -1 after a failed one.
  int32_t RowsAffected() const { return FRowsAffected; }
  int16_t StmtHandle() const { return FStmtHandle; }

  // The statement as lines. Changing them closes and unprepares the query
  // and parses the parameters anew, keeping the values of those whose
  // names stay.
  tvl::db::TStringList& SQL() { return FSQL; }
  // Assigns the lines when Text differs.
  void SetSQL(std::u16string_view Text);
  // The text handed to the engine, kept in step with SQL.
  const std::u16string& SQLW() const { return FSQLW; }
  void SetSQLW(std::u16string_view Value);
  // The statement with each parameter reference replaced by "?".
  const std::u16string& Text() const { return FText; }
  tvl::db::TParams& Params() { return *FParams; }
  // Copies the values by name.
  void SetParams(const tvl::db::TParams& Value) { FParams->AssignValues(Value); }
  tvl::db::TParam& ParamByName(std::u16string_view Value) { return FParams->ParamByName(Value); }

  tvl::db::TDataSource* DataSource() const { return FDataLink->DataSource(); }
  // Raises when the source is linked to this query itself.
  void SetDataSource(tvl::db::TDataSource* Value);

  // Creates the engine statement with its text and parameters; a syntax
  // error raises EZidarAZEError with its row, column and excerpt, any other
  // failure "Preparing SQL statement".
  void Prepare();
  void UnPrepare();
  // Runs a statement on a closed query; RowsAffected.
  void ExecSQL();
  virtual void CloseAndUnprepare();
  // Runs ASQL with its "?" replaced by ":P0", ":P1", ... bound to AParams'
  // values in order; RowsAffected. SQLW, Params and the active state are
  // restored afterwards, also on failure.
  int32_t PSExecuteStatement(std::u16string_view ASQL, const tvl::db::TParams& AParams);

  // The master moved: an active query is closed and opened again.
  void RefreshParams();

 protected:
  void OpenHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool GetCanModify() override { return FRequestLive && TTdbDataSet::GetCanModify(); }
  tvl::db::TDataSource* GetDataSource() override { return DataSource(); }
  void Notification(tvl::db::TComponent* AComponent, tvl::db::TOperation Operation) override;

 private:
  void SQLChanged();
  // Binds every parameter's value as text.
  void BindParams();
  // Takes unbound parameters from the master's fields.
  void TakeMasterValues();

  bool FLocal = true;
  bool FRequestLive = true;
  bool FRequestStable = false;
  bool FUniDirectional = false;
  std::unique_ptr<tvl::db::TParams> FParams;
  int16_t FStmtHandle = 0;
  tvl::db::TStringList FSQL;
  std::u16string FSQLW;
  std::u16string FText;
  std::unique_ptr<TQueryDataLink> FDataLink;
  bool FParamCheck = true;
  bool FPrepared = false;
  bool FSQLWChanging = false;
  int32_t FRowsAffected = 0;
};

// The text a parameter's value is bound with, and its length (-1 for
// NULL). Raises "Unknown SQL parameter type." for a value of no known kind.
std::u16string TdbParamText(const tvl::db::TParam& Param, int32_t& Length);

}  // namespace tdb::components
