// The framework's smaller pieces: parameters and their parse, components,
// collections and definitions, string lists, connections and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/SysUtils.h"
#include "tests/platform/dataset/MemDataSet.h"

namespace tvl::db {
namespace {

// Turns UTF-16 text into UTF-8, so that results can be compared with plain string literals and a
// failed check prints readable text. Names such as "ár" match because both sides are then UTF-8.
std::string Narrow(std::u16string_view S) {
  return Utf8Of(S);
}

TEST(DataSetFramework, ParseSqlReplacesParameterReferences) {
  struct Case {
    const char16_t* Sql;
    const char16_t* Parsed;
    std::vector<std::string> Names;
  };
  // Each reference becomes its own question mark, but a repeated name gives only one parameter:
  // the second row has three marks and the names a and b. A colon inside either kind of quotes is
  // plain text, and a doubled quote does not end the literal, so :not stays while :yes is
  // replaced. A doubled colon shrinks to one, and a lone colon stays. Where a quote is never
  // closed, the rest of the text comes back unchanged.
  const std::vector<Case> Cases = {
      {u"SELECT * FROM Motor WHERE NYSZAM = :nyszam",
       u"SELECT * FROM Motor WHERE NYSZAM = ?",
       {"nyszam"}},
      {u"UPDATE T SET A=:a,B=:b WHERE C=:a", u"UPDATE T SET A=?,B=? WHERE C=?", {"a", "b"}},
      {u"WHERE a=(:p1)AND b<>:p2;", u"WHERE a=(?)AND b<>?;", {"p1", "p2"}},
      {u"WHERE d = '12:30:00' AND n = \":x\"", u"WHERE d = '12:30:00' AND n = \":x\"", {}},
      {u"WHERE s = 'it''s :not' AND t = :yes", u"WHERE s = 'it''s :not' AND t = ?", {"yes"}},
      {u"SELECT a::b, : , x:", u"SELECT a:b, : , x:", {}},
      {u"WHERE p = :\"unit price\" + :ár", u"WHERE p = ? + ?", {"unit price", "ár"}},
      {u"WHERE q = :\"open", u"WHERE q = :\"open", {}},
      {u"WHERE s = 'unclosed :p", u"WHERE s = 'unclosed :p", {}},
      {u"", u"", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Narrow(C.Sql));
    TParams Params;
    EXPECT_EQ(Narrow(Params.ParseSQL(C.Sql, true)), Narrow(C.Parsed));
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Params.Count(); ++I)
      Names.push_back(Narrow(Params.Items(I)->Name()));
    EXPECT_EQ(Names, C.Names);
    // With false as the second argument the parse leaves the parameter list alone, so the list
    // stays empty even for SQL that has references.
    TParams Untouched;
    Untouched.ParseSQL(C.Sql, false);
    EXPECT_EQ(Untouched.Count(), 0);
  }
}

TEST(DataSetFramework, ParamsByNameAndValueCopies) {
  TParams Params;
  Params.ParseSQL(u"SELECT * FROM T WHERE A = :Name AND B = :Since", true);
  Params.ParamByName(u"name").SetAsString(u"Ganz");
  EXPECT_EQ(Params.ParamByName(u"NAME").DataType(), TFieldType::ftString);
  EXPECT_TRUE(Params.ParamByName(u"Name").Bound());
  EXPECT_FALSE(Params.ParamByName(u"Since").Bound());
  // Caught by hand rather than with EXPECT_THROW because the message is checked too. FAIL is
  // reached only if the look-up of an unknown name returns.
  try {
    Params.ParamByName(u"Other");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "Parameter 'Other' not found");
  }
  TParams Fresh;
  Fresh.ParseSQL(u"SELECT * FROM T WHERE A = :NAME AND C = :C", true);
  // Values travel by name, ignoring case: Name in Params fills NAME here. Since has no partner in
  // Fresh and C has none in Params; neither is an error, and C stays unbound.
  Fresh.AssignValues(Params);
  EXPECT_EQ(Narrow(Fresh.ParamByName(u"NAME").AsString()), "Ganz");
  EXPECT_FALSE(Fresh.ParamByName(u"C").Bound());
  // Clearing counts as giving a value: the parameter is null and bound, unlike one that was never
  // set.
  Fresh.ParamByName(u"C").Clear();
  EXPECT_TRUE(Fresh.ParamByName(u"C").IsNull());
  EXPECT_TRUE(Fresh.ParamByName(u"C").Bound());
}

// Writes its own end and each removal it is told of into a log shared with the other probes, so
// one list shows their relative order. The log is only pointed to and has to outlive every probe.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* AOwner, std::vector<std::string>* ALog, std::string AName)
      : TComponent(AOwner), FLog(ALog), FTag(std::move(AName)) {
    // Widens the tag character by character, which is right for ASCII tags only.
    SetName(std::u16string(FTag.begin(), FTag.end()));
  }
  // This body runs before the base class destructor, so the entry comes ahead of whatever the base
  // frees. From then on virtual calls no longer reach this class, which is why the expected log
  // has no "owner heard b".
  ~TProbe() override { FLog->push_back("destroy " + FTag); }

 protected:
  // Only removals are logged. The component passed in may already have run its derived destructor,
  // as the watcher has when a hears of it, so only its TComponent part, here the name, may be
  // used.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == TOperation::opRemove)
      FLog->push_back(FTag + " heard " + Narrow(AComponent->Name()));
  }

 private:
  std::vector<std::string>* FLog;
  std::string FTag;
};

TEST(DataSetFramework, ComponentsHearRemovalsAndFreeWhatTheyAdopted) {
  std::vector<std::string> Log;
  {
    TProbe Owner(nullptr, &Log, "owner");
    // The probe names its owner in the constructor and is then handed over as well; the count of 2
    // below shows that it is still listed once. Adopt returns the base type, hence the cast.
    auto* A = static_cast<TProbe*>(Owner.Adopt(std::make_unique<TProbe>(&Owner, &Log, "a")));
    auto* B = static_cast<TProbe*>(Owner.Adopt(std::make_unique<TProbe>(&Owner, &Log, "b")));
    TProbe Watcher(nullptr, &Log, "watcher");
    // The link works both ways: a is asked to tell the watcher of its end, yet here the watcher
    // ends first and a is the one that hears.
    A->FreeNotification(&Watcher);
    EXPECT_EQ(Owner.ComponentCount(), 2);
    EXPECT_EQ(Owner.Components(1), B);
    // Drops anything logged during set-up, so that the comparison covers destruction alone.
    Log.clear();
  }
  // The watcher goes first (declared last) and a hears it; the owner frees
  // what it adopted last first, after its own destructor body.
  EXPECT_EQ(Log, (std::vector<std::string>{"destroy watcher", "a heard watcher", "destroy owner",
                                           "destroy b", "destroy a"}));
}

TEST(DataSetFramework, CollectionsKeepIdsAndAnnounceOnce) {
  TFieldDefs Defs(nullptr);
  // The references are held across later additions and a move, so items have to keep their
  // addresses while the list changes.
  TFieldDef& A = Defs.Add(u"Alpha", TFieldType::ftString, 10);
  TFieldDef& B = Defs.Add(u"Beta", TFieldType::ftInteger);
  Defs.Add(u"Gamma", TFieldType::ftGuid);
  // Gamma was added without a size, so the 38 comes from its type.
  EXPECT_EQ(Defs.Find(u"GAMMA")->Size(), 38);
  EXPECT_EQ(Defs.IndexOf(u"beta"), 1);
  EXPECT_EQ(Defs.Find(u"Delta"), nullptr);
  // Saved now because the item itself is deleted below and must not be asked afterwards.
  int32_t IdOfA = A.ID();
  // Moving Beta to the front pushes Alpha to position 1, so Delete(1) below removes Alpha and not
  // Beta.
  B.SetIndex(0);
  EXPECT_EQ(Defs.Items(0), &B);
  EXPECT_EQ(Defs.FindItemID(IdOfA), &A);
  Defs.Delete(1);
  EXPECT_EQ(Defs.FindItemID(IdOfA), nullptr);
  // Three additions came before, so the fourth gets ID 3 although only two items are left in the
  // list.
  EXPECT_EQ(Defs.Add(u"Delta", TFieldType::ftFloat).ID(), 3);  // never reused
  EXPECT_THROW(Defs.Add(u"", TFieldType::ftFloat), EDatabaseError);

  TIndexDefs Indexes(nullptr);
  Indexes.Add(u"NYSZAM", u"NYSZAM", {TIndexOption::ixPrimary});
  Indexes.Add(u"ByName", u"NEV;VAROS", {TIndexOption::ixCaseInsensitive});
  // An index serves when its leading fields are the ones asked for, whatever their case: nev finds
  // NEV;VAROS. Whole field names have to match, so NE finds nothing. With true, the NYSZAM index,
  // which lacks ixCaseInsensitive, is not offered.
  EXPECT_EQ(Indexes.GetIndexForFields(u"nev", false)->Name(), u"ByName");
  EXPECT_EQ(Indexes.GetIndexForFields(u"NYSZAM", true), nullptr);
  EXPECT_EQ(Indexes.GetIndexForFields(u"NE", false), nullptr);
  EXPECT_THROW(Indexes.FindIndex(u"Missing"), EDatabaseError);

  TIndexDefs Copy(nullptr);
  Copy.Assign(Indexes);
  EXPECT_EQ(Copy.Count(), 2);
  EXPECT_EQ(Copy.Items(1)->Fields(), u"NEV;VAROS");
  EXPECT_TRUE(Copy.Items(0)->Options().Contains(TIndexOption::ixPrimary));
  // A field definition cannot be assigned to an index definition, although both are collection
  // items.
  EXPECT_THROW(Copy.Items(0)->Assign(*Defs.Items(0)), EConvertError);
}

// Items are found by ID wherever deletions, moves and insertions left
// them, also where the item at the ID's distance from the first is another.
TEST(DataSetFramework, ItemsAreFoundByIdAfterEveryChange) {
  struct Step {
    const char* Name;
    std::function<void(TFieldDefs&)> Change;
  };
  // The steps build on one another, so their order matters. Writing the items by the IDs 0 to 5,
  // the first deletion leaves 1 2 3 4 5, the move gives 5 1 2 3 4, the insertion puts a new item
  // at position 2, and Delete(3) then removes the one with ID 2.
  const std::vector<Step> steps = {
      {"first deleted", [](TFieldDefs& D) { D.Delete(0); }},
      {"last moved to the front", [](TFieldDefs& D) { D.Items(D.Count() - 1)->SetIndex(0); }},
      {"inserted in the middle", [](TFieldDefs& D) { static_cast<TCollection&>(D).Insert(2); }},
      {"middle deleted", [](TFieldDefs& D) { D.Delete(3); }},
      {"renamed inside an update",
       [](TFieldDefs& D) {
         // A change made between these two calls has to show in the change count once the update
         // has ended.
         D.BeginUpdate();
         D.Items(1)->SetName(u"Renamed");
         D.EndUpdate();
       }},
      {"size changed", [](TFieldDefs& D) { D.Items(0)->SetSize(12); }},
  };
  TFieldDefs Defs(nullptr);
  for (const char16_t* Name : {u"A", u"B", u"C", u"D", u"E", u"F"})
    Defs.Add(Name, TFieldType::ftInteger);
  // Grows over all steps, so an ID deleted in the first one is looked up again after every later
  // change.
  std::vector<int32_t> Gone;
  for (const Step& S : steps) {
    SCOPED_TRACE(S.Name);
    std::vector<int32_t> Before;
    for (int32_t I = 0; I < Defs.Count(); ++I)
      Before.push_back(Defs.Items(I)->ID());
    // What the data sets keep of a definition holds until the count moves.
    const uint32_t Count = Defs.ChangeCount();
    S.Change(Defs);
    EXPECT_NE(Defs.ChangeCount(), Count);
    // Finds out by a plain scan which IDs vanished, so the expectation does not depend on the
    // look-up under test.
    for (int32_t Id : Before) {
      bool Kept = false;
      for (int32_t I = 0; I < Defs.Count(); ++I)
        Kept = Kept || Defs.Items(I)->ID() == Id;
      if (!Kept) Gone.push_back(Id);
    }
    for (int32_t I = 0; I < Defs.Count(); ++I)
      EXPECT_EQ(Defs.FindItemID(Defs.Items(I)->ID()), Defs.Items(I)) << "item " << I;
    for (int32_t Id : Gone)
      EXPECT_EQ(Defs.FindItemID(Id), nullptr) << "ID " << Id;
  }
}

TEST(DataSetFramework, CommaTextSplitsAndJoins) {
  struct Case {
    const char16_t* Text;
    std::vector<std::string> Items;
    const char16_t* Joined;
  };
  // Blanks around an unquoted item are dropped. Joining puts quotes around an item with a blank, a
  // comma or a quote, and doubles the inner quotes. Empty items count, also after a final comma:
  // a,,b, gives four, and they are joined as "" so that they survive another split. Empty text
  // gives no items at all.
  const std::vector<Case> Cases = {
      {u"Motor,Szall,T_Mtip", {"Motor", "Szall", "T_Mtip"}, u"Motor,Szall,T_Mtip"},
      {u" Motor , Szall ", {"Motor", "Szall"}, u"Motor,Szall"},
      {u"\"My Table\",\"a,b\",\"say \"\"hi\"\"\"",
       {"My Table", "a,b", "say \"hi\""},
       u"\"My Table\",\"a,b\",\"say \"\"hi\"\"\""},
      {u"a,,b,", {"a", "", "b", ""}, u"a,\"\",b,\"\""},
      {u"", {}, u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Narrow(C.Text));
    TStringList List;
    int32_t Changes = 0;
    // Setting the whole text has to announce itself once, however many items it adds, and also
    // when it leaves the list empty.
    List.OnChange = [&] { ++Changes; };
    List.SetCommaText(C.Text);
    std::vector<std::string> Items;
    for (int32_t I = 0; I < List.Count(); ++I)
      Items.push_back(Narrow(List.Strings(I)));
    EXPECT_EQ(Items, C.Items);
    EXPECT_EQ(Narrow(List.CommaText()), Narrow(C.Joined));
    EXPECT_EQ(Changes, 1);
  }
}

// Stands in for a real connection: FUp is the whole connection state, and the hooks log their
// calls. The log is public so that the event handlers can write to it too, which shows events and
// hooks in one sequence.
class TProbeConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  std::vector<std::string> Log;
  bool Fail = false;

 protected:
  bool GetConnected() override { return FUp; }
  void DoConnect() override {
    Log.push_back("connect");
    // Throws before FUp is set, so a failed attempt is logged but leaves the connection closed.
    if (Fail) DatabaseError(u"Cannot open database");
    FUp = true;
  }
  void DoDisconnect() override {
    Log.push_back("disconnect");
    FUp = false;
  }

 private:
  bool FUp = false;
};

TEST(DataSetFramework, ConnectionsConnectOnceLoadedAndAnnounceIt) {
  TProbeConnection Connection(nullptr);
  // Makes a handler that logs the given name. The name is kept as a pointer, which is fine for
  // string literals.
  auto Log = [&](const char* Name) {
    return [&Connection, Name](TComponent&) { Connection.Log.push_back(Name); };
  };
  Connection.BeforeConnect = Log("BeforeConnect");
  Connection.AfterConnect = Log("AfterConnect");
  Connection.BeforeDisconnect = Log("BeforeDisconnect");
  Connection.AfterDisconnect = Log("AfterDisconnect");
  Connection.BeginLoading();
  // While loading, the request is only remembered; Loaded carries it out. That is why the
  // connection is still closed on the next line.
  Connection.SetConnected(true);
  EXPECT_FALSE(Connection.Connected());
  Connection.Loaded();
  EXPECT_TRUE(Connection.Connected());
  Connection.Open();  // already open: nothing
  Connection.Close();
  EXPECT_EQ(Connection.Log,
            (std::vector<std::string>{"BeforeConnect", "connect", "AfterConnect",
                                      "BeforeDisconnect", "disconnect", "AfterDisconnect"}));
  Connection.Log.clear();
  Connection.Fail = true;
  EXPECT_THROW(Connection.Open(), EDatabaseError);
  EXPECT_FALSE(Connection.Connected());
  // AfterConnect is missing because the exception leaves Open before that event.
  EXPECT_EQ(Connection.Log, (std::vector<std::string>{"BeforeConnect", "connect"}));
}

TEST(DataSetFramework, HungarianTextForms) {
  struct Case {
    double Value;
    const char* Text;
  };
  // The decimal sign is a comma. Plain digits give way to an exponent at 1E15 on the large side
  // and at 1E-6 on the small side, with 999999999999999 and 0,00001 still written out. Negative
  // zero loses its sign.
  for (const Case& C : std::vector<Case>{{1234.5, "1234,5"},
                                         {-0.125, "-0,125"},
                                         {1e20, "1E20"},
                                         {1.5e-7, "1,5E-7"},
                                         {0.0001, "0,0001"},
                                         {0.00001, "0,00001"},
                                         {0.000001, "1E-6"},
                                         {999999999999999.0, "999999999999999"},
                                         {1e15, "1E15"},
                                         {-0.0, "0"},
                                         {123456789012345.0, "123456789012345"},
                                         {0, "0"}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Narrow(FloatToStr(C.Value)), C.Text);
    double Back = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(C.Value), Back));
    // Negative zero passes as well: its text reads back as 0, and the two compare equal.
    EXPECT_DOUBLE_EQ(Back, C.Value);
  }
  // Day 0 is 1899.12.30 and the fraction is the part of the day gone by, so .75 means 18:00.
  // Seconds may be left out when reading, but 24:00 and stray trailing dots are refused.
  EXPECT_EQ(Narrow(DateToStr(0)), "1899.12.30");
  EXPECT_EQ(Narrow(DateToStr(45356)), "2024.03.05");
  EXPECT_EQ(Narrow(DateTimeToStr(45356.75)), "2024.03.05 18:00:00");
  EXPECT_EQ(StrToDateTime(u"2024.03.05 18:00"), 45356.75);
  EXPECT_EQ(StrToDate(u"0001.01.01"), -693593.0);
  EXPECT_THROW(StrToTime(u"24:00"), EConvertError);
  EXPECT_THROW(StrToDate(u"2024.03.05.."), EConvertError);
  int32_t I = 0;
  // One more than the largest 32-bit integer is refused, while the smallest one is accepted.
  EXPECT_FALSE(TryStrToInt(u"2147483648", I));
  EXPECT_TRUE(TryStrToInt(u"-2147483648", I));
}

// Before the calendar's day zero a date-time's fraction still counts forward
// from the start of its day (the whole part is the day, as DecodeDate and
// DecodeTime read it), so a time typed on such a day shows on that day.
TEST(DataSetFramework, DateTimesBeforeDayZeroKeepTheirDayAndTime) {
  struct Case {
    std::u16string_view Typed;
    double Value;
    const char* Shown;
  };
  // In -1.25 the whole part is the day before day 0 and the .25 is a quarter of that day, 06:00.
  // The value is thus below -1.0, the midnight that starts the same day, so such values do not
  // sort by time. A value without a fraction shows as a date alone.
  for (const Case& C : std::vector<Case>{{u"1899.12.29 06:00", -1.25, "1899.12.29 06:00:00"},
                                         {u"1800.01.01 12:00", -36522.5, "1800.01.01 12:00:00"},
                                         {u"1899.12.30 18:00", 0.75, "1899.12.30 18:00:00"},
                                         {u"1899.12.29", -1.0, "1899.12.29"}}) {
    SCOPED_TRACE(Narrow(C.Typed));
    const TDateTime Value = StrToDateTime(C.Typed);
    // Exact comparison works because quarters and halves of a day have exact binary forms.
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(Narrow(DateTimeToStr(Value)), C.Shown);
  }
}

}  // namespace
}  // namespace tvl::db

namespace tvl::db {
namespace {

// Windows look fields up on every row; the look-up keeps the full case
// folding and the first field of a name, and sees every change of the list.
TEST(DataSetFramework, FieldsAreFoundByNameIgnoringCaseAfterEveryChange) {
  test::TMemDataSet data;
  TFields& fields = data.Fields();
  // Names the field before handing it to the list, which takes ownership; the returned reference
  // is what the look-ups are compared with.
  auto add = [&](std::u16string_view Name) -> TField& {
    auto field = std::make_unique<TStringField>();
    field->SetFieldName(Name);
    return fields.Add(std::move(field));
  };
  TField& motor = add(u"NYSZAM");
  TField& price = add(u"Ár");
  // Found by straße, since full case folding turns ß into ss. The two spellings differ in length,
  // so comparing character by character would miss it.
  TField& street = add(u"STRASSE");
  TField& first = add(u"name");
  TField& second = add(u"NAME");
  const struct {
    const char16_t* Asked;
    TField* Found;
  } cases[] = {
      {u"NYSZAM", &motor}, {u"nyszam", &motor},  {u"NySzAm", &motor}, {u"ÁR", &price},
      {u"ár", &price},     {u"straße", &street}, {u"NAME", &first},   {u"Name", &first},
      {u"NYSZA", nullptr}, {u"", nullptr},
  };
  // The second pass asks again what the first has already asked.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases)
      EXPECT_EQ(fields.FindField(c.Asked), c.Found) << "pass " << pass;

  // The rename goes through the field and not the list, after both old spellings have already been
  // found, so an answer remembered from before must not come back.
  motor.SetFieldName(u"REGSZAM");
  EXPECT_EQ(fields.FindField(u"nyszam"), nullptr);
  EXPECT_EQ(fields.FindField(u"NYSZAM"), nullptr);
  EXPECT_EQ(fields.FindField(u"regszam"), &motor);
  // With the first holder of the name gone, the second one, hidden until now, has to be found.
  fields.Remove(&first);
  EXPECT_EQ(fields.FindField(u"Name"), &second);
  TField& added = add(u"UTBEV");
  EXPECT_EQ(fields.FindField(u"utbev"), &added);
  // FieldByName throws for an unknown name, where FindField returns nullptr.
  EXPECT_THROW(fields.FieldByName(u"NYSZAM"), EDatabaseError);
  fields.Clear();
  EXPECT_EQ(fields.FindField(u"UTBEV"), nullptr);
}

TEST(DataSetFramework, RoundTakesHalvesToTheEvenNeighbour) {
  // Ties go to the even side, so 1.5 and 2.5 both give 2, while 2.49 and 2.51 go to the nearer
  // number. A double still holds 1e15 + 0.5 exactly, so that row is a true tie.
  const struct {
    double Value;
    int64_t Rounded;
  } cases[] = {{0.5, 0},  {1.5, 2},   {2.5, 2},
               {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
               {2.49, 2}, {2.51, 3},  {1e15 + 0.5, 1000000000000000},
               {-7, -7},  {0.0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(Round(c.Value), c.Rounded) << c.Value;
  // Beyond a 64-bit integer the result is an error, never a wrapped number.
  for (double outside : {9.3e18, -9.3e18, std::nan(""), HUGE_VAL})
    EXPECT_THROW(Round(outside), EConvertError) << outside;
}

TEST(DataSetFramework, VariantsConvertAndCompare) {
  EXPECT_EQ(TVariant(u"12").AsInteger(), 12);
  // Conversions use the same decimal comma as the text forms above, so 2.5 with a point is refused
  // and not misread.
  EXPECT_EQ(TVariant(2.5).AsString(), u"2,5");
  EXPECT_EQ(TVariant(u"2,5").AsFloat(), 2.5);
  EXPECT_THROW(TVariant(u"2.5").AsFloat(), EConvertError);
  // 2 to the 40th does not fit a 32-bit integer, and the conversion throws instead of cutting it
  // off.
  EXPECT_THROW(TVariant(int64_t{1} << 40).AsInteger(), EConvertError);
  EXPECT_EQ(TVariant::FromDate(45356).AsString(), u"2024.03.05");
  EXPECT_TRUE(TVariant::Null().IsClear());
  // Null counts as clear, yet it is not equal to a variant that was never given a value.
  EXPECT_FALSE(TVariant::Null() == TVariant());
  TVariant Keys = TVariant::Array({TVariant(int32_t{1}), TVariant(u"a")});
  EXPECT_EQ(Keys.ArrayCount(), 2);
  EXPECT_EQ(Keys.ArrayItem(1).AsString(), u"a");
  // Arrays are equal when their items are; one with fewer items differs even if those it has
  // match. An array has no text form, so AsString throws.
  EXPECT_TRUE(Keys == TVariant::Array({TVariant(int32_t{1}), TVariant(u"a")}));
  EXPECT_FALSE(Keys == TVariant::Array({TVariant(int32_t{1})}));
  EXPECT_THROW(Keys.AsString(), EConvertError);
}

}  // namespace
}  // namespace tvl::db
